#include "HalvicIcon.h"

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

QImage HalvicIcon::tinted(const QString &name, QSize pixelSize, const QColor &color)
{
    if (name.isEmpty() || pixelSize.isEmpty())
        return {};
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
