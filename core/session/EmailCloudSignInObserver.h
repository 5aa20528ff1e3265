#pragma once

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// Tells views of every "HalvicEmailCloudSignInDidChange", whether or not the state changed.
class EmailCloudSignInObserver : public QObject
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit EmailCloudSignInObserver(QObject *parent = nullptr);

Q_SIGNALS:
    void signInDidChange();
};

} // namespace halvic
