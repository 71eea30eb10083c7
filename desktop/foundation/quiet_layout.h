#pragma once

#include <QFontMetrics>
#include <QString>

namespace mirast::desktop {

// A label that changes its text asks its layout to be redone even when its
// size stays, and the layout then passes the request up to the whole window:
// with word-wrapped labels that means laying out every text again on every
// refresh. While `quiet` is set the layout ignores that request: the caller
// knows that no size hint changes.
template <typename Layout>
class QuietLayout : public Layout {
public:
    using Layout::Layout;

    void invalidate() override
    {
        if (!quiet) Layout::invalidate();
    }

    bool quiet = false;
};

// Whether only digits differ between the texts, each replaced by a digit of
// the same advance: with equal whole advances a plain text then takes exactly
// the room of the old one, line breaks included. Readings that tick on with
// each refresh change like this.
bool digitsOfSameAdvance(const QFontMetrics& metrics, const QString& before, const QString& after);

} // namespace mirast::desktop
