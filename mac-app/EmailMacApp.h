#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>

class QQmlApplicationEngine;

namespace halvic {

/// The application: builds the services and opens the main window.
class EmailMacApp : public QObject
{
    Q_OBJECT
public:
    explicit EmailMacApp(QStringList arguments, QObject *parent = nullptr);
    ~EmailMacApp() override;

    /// Loads the main window; false when it could not be created.
    bool start();

private:
    QStringList m_arguments;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

} // namespace halvic
