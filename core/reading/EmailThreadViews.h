#pragma once

#include "app-core/theme/HalvicThemePalette.h"

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The thread views' texts and rules as QML calls them; each forwards to a pure function.

namespace halvic {

class EmailThreadViews : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit EmailThreadViews(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    Q_INVOKABLE static QString attachmentCountText(qint64 count);
    Q_INVOKABLE static QColor accountColor(const QString &colorCode);

    /// Serves one message body, sanitised and framed with the message style sheet in the theme of
    /// `palette` and `scheme` ("light" or "dark"), for a mail web view; release it with
    /// EmailMailWebProfile.releaseDocument.
    Q_INVOKABLE static QUrl registerMessageBody(const QString &html, const halvic::HalvicPaletteColors &palette,
                                                const QString &scheme);
    /// The body view's height for the page's measured content height (negative: none).
    Q_INVOKABLE static double messageBodyHeight(double measuredContentHeight);
};

} // namespace halvic
