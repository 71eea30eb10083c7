/*
 * Feeds file-open events to the filter by hand and checks where each path goes. With no receiver
 * attached the newest path is held, and the first attach call hands it over before returning.
 * Later paths then go straight to the receiver. The result of eventFilter tells whether the event
 * was taken or left for others.
 */
#include "desktop/mainwindow/recording_open_filter.h"

#include <QCoreApplication>
#include <QFileOpenEvent>
#include <QUrl>

#include <gtest/gtest.h>

namespace mirast::desktop {
namespace {


// eventFilter is protected; the application calls it through this door.
struct OpenFilter : RecordingOpenFilter {
    using RecordingOpenFilter::eventFilter;
};

TEST(RecordingOpenFilter, HoldsTheLatestRequestUntilAReceiverIsAttached)
{
    OpenFilter filter;
    QFileOpenEvent first(QStringLiteral("/tmp/first.mra"));
    QFileOpenEvent second(QUrl::fromLocalFile(QStringLiteral("/tmp/second.mra")));
    EXPECT_TRUE(filter.eventFilter(qApp, &first));
    EXPECT_TRUE(filter.eventFilter(qApp, &second));
    EXPECT_EQ(filter.pending(), QStringLiteral("/tmp/second.mra"));

    QStringList opened;
    filter.attach([&opened](const QString& path) { opened << path; });
    EXPECT_EQ(opened, QStringList{QStringLiteral("/tmp/second.mra")});
    EXPECT_TRUE(filter.pending().isEmpty());
    filter.attach([&opened](const QString& path) { opened << path; });
    EXPECT_EQ(opened.size(), 1) << "a held request is delivered once";

    QFileOpenEvent later(QStringLiteral("/tmp/later.mra"));
    EXPECT_TRUE(filter.eventFilter(qApp, &later));
    EXPECT_EQ(opened.back(), QStringLiteral("/tmp/later.mra"));
}

TEST(RecordingOpenFilter, PassesOnRequestsWithoutALocalPathAndOtherEvents)
{
    OpenFilter filter;
    // An https URL has no local file path, so there is nothing to hold, and false lets the event
    // travel on to its other receivers.
    QFileOpenEvent remote(QUrl(QStringLiteral("https://example.com/a.mra")));
    EXPECT_FALSE(filter.eventFilter(qApp, &remote));
    QEvent other(QEvent::User);
    EXPECT_FALSE(filter.eventFilter(qApp, &other));
    EXPECT_TRUE(filter.pending().isEmpty());
}

} // namespace
} // namespace mirast::desktop
