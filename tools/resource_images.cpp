// Draws the brand and control images of the resource collections. Run once
// after a change of the drawings:
//   mirast_resource_images <source>/resources
// The PNGs are committed; the build only embeds them.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter&)>;

// Draws on a transparent canvas of the given size and writes it in the format of the path's
// suffix. A failed write is reported on stderr and returned as false, so the caller can go on with
// the other images.
bool save(const QString& path, QSize size, const Drawing& draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the drawings do not cover the whole canvas.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    if (image.save(path)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// The coordinates are fixed for a canvas 100 wide and 176 high; the tile leaves a margin of 4 on
// every side.
void drawSymbol(QPainter& p)
{
    // A tall tile with a strain trace: the symbol stands left of the wordmark.
    QLinearGradient fill(0, 0, 0, 176);
    fill.setColorAt(0, QColor("#3b72f0"));
    fill.setColorAt(1, QColor("#1d3f9e"));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(4, 4, 92, 168), 22, 22);
    QPainterPath trace;
    trace.moveTo(20, 112);
    trace.lineTo(36, 112);
    trace.lineTo(46, 64);
    trace.lineTo(58, 138);
    trace.lineTo(68, 92);
    trace.lineTo(80, 92);
    p.setPen(QPen(Qt::white, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without this the gradient brush would still be active and drawPath would fill the open trace
    // as if it were closed.
    p.setBrush(Qt::NoBrush);
    p.drawPath(trace);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#f59e0b"));
    p.drawEllipse(QPointF(50, 34), 9, 9);
}

// Scales with the height: at 100 the letters get 84 pixels and a spacing of 6. If the font is not
// installed Qt substitutes another, which changes the image.
void drawWordmark(QPainter& p, QSize size)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(size.height() * 84 / 100);
    font.setLetterSpacing(QFont::AbsoluteSpacing, size.height() * 0.06);
    p.setFont(font);
    p.setPen(QColor("#17253d"));
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, QStringLiteral("MIRAST"));
}

void drawCheck(QPainter& p)
{
    p.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(6.5, 14.5);
    path.lineTo(11.5, 19.5);
    path.lineTo(21.5, 8.5);
    p.drawPath(path);
}

void drawMixed(QPainter& p)
{
    p.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 14), QPointF(20, 14));
}

// For a 32 by 32 canvas. y grows downwards, so the upward arrow has its tip at 10 and its base at
// 22; the downward one swaps them.
void drawArrow(QPainter& p, bool up, const QColor& colour)
{
    p.setPen(QPen(colour, 3.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    const double tip = up ? 10 : 22;
    const double base = up ? 22 : 10;
    path.moveTo(6, base);
    path.lineTo(16, tip);
    path.lineTo(26, base);
    p.drawPath(path);
}

} // namespace

int main(int argc, char** argv)
{
    // Has to exist before text is drawn, since Qt's font system depends on it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: mirast_resource_images <resources folder>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    bool ok = root.mkpath("brand") && root.mkpath("ui");
    // The save stands left of the && so that it runs even after an earlier failure. Written the
    // other way round, one failed image would skip the rest.
    ok = save(root.filePath("brand/mirast-symbol.png"), {100, 176}, drawSymbol) && ok;
    const QSize wordmark(464, 100);
    ok = save(root.filePath("brand/mirast-wordmark.png"), wordmark, [&](QPainter& p) { drawWordmark(p, wordmark); }) && ok;
    ok = save(root.filePath("brand/mirast-logo.png"), {660, 176}, [&](QPainter& p) {
        drawSymbol(p);
        // Moves the wordmark right of the symbol and centres it in height: (176 - 100) / 2 = 38.
        // It must follow drawSymbol, which would otherwise shift too.
        p.translate(140, 38);
        drawWordmark(p, wordmark);
    }) && ok;
    ok = save(root.filePath("ui/check.png"), {28, 28}, drawCheck) && ok;
    ok = save(root.filePath("ui/check-mixed.png"), {28, 28}, drawMixed) && ok;
    struct Arrow {
        const char* suffix;
        const char* colour;
    };
    // Four colours in two directions give eight files, such as ui/arrow-up-dark.png.
    for (const Arrow& a : {Arrow{"", "#52627b"}, Arrow{"-disabled", "#b8c0ca"}, Arrow{"-dark", "#a1a9b8"},
                           Arrow{"-dark-disabled", "#4b5260"}}) {
        for (bool up : {true, false}) {
            const QString name = QStringLiteral("ui/arrow-%1%2.png").arg(up ? "up" : "down", a.suffix);
            ok = save(root.filePath(name), {32, 32}, [&](QPainter& p) { drawArrow(p, up, QColor(a.colour)); }) && ok;
        }
    }
    return ok ? 0 : 1;
}
