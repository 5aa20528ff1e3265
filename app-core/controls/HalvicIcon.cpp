#include "HalvicIcon.h"

#include <QtCore/QCache>
#include <QtCore/QMutex>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtQuick/QQuickWindow>

using namespace Qt::StringLiterals;

namespace halvic {

HalvicIcon::HalvicIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(16, 16);
    setAntialiasing(true);
}

void HalvicIcon::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    m_cache = {};
    Q_EMIT nameChanged();
    update();
}

void HalvicIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    m_cache = {};
    Q_EMIT colorChanged();
    update();
}

namespace {

QImage readTinted(const QString &name, QSize pixelSize, const QColor &color)
{
    QImageReader reader(u":/Halvic/AppCore/icons/"_s + name + u".svg"_s);
    reader.setScaledSize(pixelSize);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The symbol keeps its shape (its coverage) and takes the colour wholesale.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

} // namespace

QImage HalvicIcon::tinted(const QString &name, QSize pixelSize, const QColor &color)
{
    if (name.isEmpty() || pixelSize.isEmpty())
        return {};
    // A list shows the same few symbols on every row: each is read and tinted once per size and
    // colour, and the rows share the image. Painting may run on a window's render thread.
    static QMutex mutex;
    static QCache<QString, QImage> cache(256);
    const QString key = name + u'/' + QString::number(pixelSize.width()) + u'x' + QString::number(pixelSize.height())
        + u'/' + QString::number(color.rgba64(), 16);
    {
        const QMutexLocker locker(&mutex);
        if (const QImage *cached = cache.object(key))
            return *cached;
    }
    QImage image = readTinted(name, pixelSize, color);
    if (!image.isNull()) {
        const QMutexLocker locker(&mutex);
        cache.insert(key, new QImage(image));
    }
    return image;
}

void HalvicIcon::paint(QPainter *painter)
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels = (size() * ratio).toSize();
    if (m_cache.size() != pixels)
        m_cache = tinted(m_name, pixels, m_color);
    if (!m_cache.isNull())
        painter->drawImage(boundingRect(), m_cache);
}

} // namespace halvic
