#pragma once

#include "desktop/panels/numeric_deck.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace mirast::desktop::test {

inline ChannelDescriptor channel(const std::string& id, const std::string& name, const std::string& unit = "kN")
{
    ChannelDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = name;
    descriptor.sensor.unit = unit;
    descriptor.scale.valid = true;
    return descriptor;
}

inline ChannelDescriptor companion(const std::string& id)
{
    ChannelDescriptor descriptor = channel(id + "/voltage", id + " voltage", "V");
    descriptor.deviceCalculated = true;
    return descriptor;
}

inline ChannelSnapshot reading(const std::string& id, double value)
{
    ChannelSnapshot snapshot;
    snapshot.id = id;
    snapshot.sampleCount = 10;
    snapshot.value = value;
    return snapshot;
}

inline EngineSnapshot running(std::vector<ChannelSnapshot> channels)
{
    EngineSnapshot snapshot;
    snapshot.running = true;
    snapshot.channels = std::move(channels);
    return snapshot;
}

// Points the settings store of this process at a folder of its own, so that
// test processes running side by side never see each other's layouts.
class IsolatedSettings {
public:
    IsolatedSettings()
    {
        for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, folder_.path());
    }

private:
    QTemporaryDir folder_;
};

// Runs `action` on the deck's editor once its modal loop runs.
inline void whenEditorOpens(NumericDeck& deck, std::function<void(QDialog&)> action)
{
    QTimer::singleShot(0, &deck, [&deck, action] {
        if (auto* dialog = deck.findChild<QDialog*>(QStringLiteral("numericEditor"))) action(*dialog);
    });
}

inline NumericDeck::Card card(const QString& channelId, int type, int intervalMs = 100, int decimals = 3)
{
    NumericDeck::Card c;
    c.channel = channelId;
    c.type = type;
    c.intervalMs = intervalMs;
    c.decimals = decimals;
    return c;
}

inline QJsonObject configurationOf(const std::vector<NumericDeck::Card>& cards)
{
    QJsonArray list;
    for (const auto& c : cards)
        list.append(QJsonObject{{"channel", c.channel}, {"type", c.type}, {"intervalMs", c.intervalMs},
                                {"decimals", c.decimals}, {"width", c.width}, {"height", c.height}});
    return QJsonObject{{"version", 1}, {"cards", list}};
}

// The configuration stored under a key, without the stamp of its arrangement.
inline QJsonObject storedConfiguration(const QString& key)
{
    QJsonObject object = QJsonDocument::fromJson(QSettings().value(key).toByteArray()).object();
    object.remove(QStringLiteral("arranged"));
    return object;
}

// When the arrangement stored under a key was made; 0 when it carries no stamp.
inline qint64 storedStamp(const QString& key)
{
    const QJsonObject object = QJsonDocument::fromJson(QSettings().value(key).toByteArray()).object();
    return object.value(QStringLiteral("arranged")).toInteger(0);
}

} // namespace mirast::desktop::test
