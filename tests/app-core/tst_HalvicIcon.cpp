/*
 * Renders named symbols through HalvicIcon::tinted and inspects the resulting pixels and image
 * identity. The first two tests look at single pixels: drawn areas carry the exact tint, holes
 * stay transparent. The last one compares cache keys to tell a shared image from a newly drawn
 * one, with size, colour and transparency each varied against the same first image.
 */
#include "app-core/controls/HalvicIcon.h"

#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

using namespace Qt::StringLiterals;
using namespace halvic;

class TstHalvicIcon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everySymbolTakesTheColourWholesale_data();
    void everySymbolTakesTheColourWholesale();
    void filledSymbolKeepsItsCutOut();
    void repeatedSymbolsShareOneImagePerSizeAndColour();
};

void TstHalvicIcon::everySymbolTakesTheColourWholesale_data()
{
    QTest::addColumn<QString>("name");
    // The symbol name doubles as the row's tag, so a failure says which symbol broke.
    for (const char *name : {"arrow-down-circle-fill", "arrow-up-right-square", "doc-text", "gearshape", "photo",
                             "rectangle-grid-2x2", "tray-full"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TstHalvicIcon::everySymbolTakesTheColourWholesale()
{
    QFETCH(QString, name);
    const QColor tint(0x2e, 0xc2, 0x7e);
    // Unpremultiplied pixels let a colour be compared with the tint channel by channel.
    const QImage image = HalvicIcon::tinted(name, QSize(32, 32), tint).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(32, 32));
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Soft edges are skipped. QColor::rgb() drops the alpha, so pixels from 250 to 255
            // compare alike.
            if (pixel.alpha() < 250)
                continue;
            ++opaque;
            QCOMPARE(pixel.rgb(), tint.rgb());
        }
    }
    // Without this count a blank image would pass, since the loop would have compared nothing.
    QVERIFY2(opaque > 20, "the symbol is drawn");
    QVERIFY(HalvicIcon::tinted(u"no-such-symbol"_s, QSize(16, 16), tint).isNull());
}

void TstHalvicIcon::filledSymbolKeepsItsCutOut()
{
    // The arrow inside the filled circle is a hole, so it shows what lies beneath in any colour.
    const QImage image = HalvicIcon::tinted(u"arrow-down-circle-fill"_s, QSize(48, 48), Qt::red);
    // Column 24 is the middle of 48; row 20 falls in the arrow, row 4 in the solid rim above it.
    QCOMPARE(image.pixelColor(24, 20).alpha(), 0);
    QCOMPARE(image.pixelColor(24, 4).alpha(), 255);
}

void TstHalvicIcon::repeatedSymbolsShareOneImagePerSizeAndColour()
{
    const QColor green(0x2e, 0xc2, 0x7e);
    const QImage first = HalvicIcon::tinted(u"gearshape"_s, QSize(20, 20), green);
    const QImage again = HalvicIcon::tinted(u"gearshape"_s, QSize(20, 20), green);
    QVERIFY(!first.isNull());
    // Equal pixels would not prove sharing; equal cache keys mean both hold the same image data.
    QCOMPARE(again.cacheKey(), first.cacheKey());

    // Another colour, size or symbol is drawn anew, never served from the first one.
    const QImage red = HalvicIcon::tinted(u"gearshape"_s, QSize(20, 20), Qt::red);
    QVERIFY(red.cacheKey() != first.cacheKey());
    const QImage larger = HalvicIcon::tinted(u"gearshape"_s, QSize(40, 40), green);
    QCOMPARE(larger.size(), QSize(40, 40));
    const QImage other = HalvicIcon::tinted(u"photo"_s, QSize(20, 20), green);
    // Both are 20 by 20, so the difference lies in the pixels and not in the size.
    QVERIFY(other != first);
    const auto opaqueColour = [](const QImage &image) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y)
            for (int x = 0; x < argb.width(); ++x)
                if (argb.pixelColor(x, y).alpha() == 255)
                    return argb.pixelColor(x, y).rgb();
        // No opaque pixel gives 0, which has no alpha and so cannot equal an opaque expected
        // colour.
        return QRgb(0);
    };
    QCOMPARE(opaqueColour(red), QColor(Qt::red).rgb());
    QCOMPARE(opaqueColour(first), green.rgb());
    // A colour differing only in transparency is another image too.
    QColor translucent = green;
    // Red, green and blue stay those of the first image, so a lookup that ignored alpha would
    // return it.
    translucent.setAlphaF(0.5);
    QVERIFY(HalvicIcon::tinted(u"gearshape"_s, QSize(20, 20), translucent).cacheKey() != first.cacheKey());
}

QTEST_MAIN(TstHalvicIcon)
#include "tst_HalvicIcon.moc"
