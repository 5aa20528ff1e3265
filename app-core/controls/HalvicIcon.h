#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

namespace halvic {

/// One of the family's symbols (app-core/icons), drawn in a single colour that views take
/// from the theme palette, so a symbol follows the theme as the text beside it does.
class HalvicIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    /// File name of the symbol without ".svg", such as "gearshape".
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit HalvicIcon(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

    /// The symbol at `pixelSize`, every drawn pixel in `color` with the symbol's own coverage;
    /// null for an unknown symbol.
    static QImage tinted(const QString &name, QSize pixelSize, const QColor &color);

Q_SIGNALS:
    void nameChanged();
    void colorChanged();

private:
    QString m_name;
    QColor m_color = Qt::black;
    QImage m_cache;
};

} // namespace halvic
