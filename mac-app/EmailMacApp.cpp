#include "EmailMacApp.h"

#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>

using namespace Qt::StringLiterals;

namespace halvic {

EmailMacApp::EmailMacApp(QStringList arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
{
}

EmailMacApp::~EmailMacApp() = default;

bool EmailMacApp::start()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // Qt 6.4 has no default module prefix in resources: modules compiled into the
    // executable are found under qrc:/.
    m_engine->addImportPath(u"qrc:/"_s);
    m_engine->load(QUrl(u"qrc:/Halvic/EmailApp/EmailMainWindow.qml"_s));
    return !m_engine->rootObjects().isEmpty();
}

} // namespace halvic
