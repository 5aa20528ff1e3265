/*
 * Asks the desktop portal for a save or open dialog and turns its answer into a list of URLs and
 * an outcome. saveFile() and openFiles() build the shared options with chooserOptions(), add the
 * one that differs, and hand over to choose(), which awaits DesktopPortal::request(). The filter
 * structs exist only to give the glob patterns the D-Bus shape the portal expects, through their
 * stream operators.
 */
#include "DesktopFileChooser.h"

#include "DesktopPortal.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMetaType>
#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The portal's filter: a name and its rules, each a kind (0: a glob pattern) and the pattern.
struct PortalFilterRule
{
    uint kind = 0;
    QString pattern;
};

struct PortalFilter
{
    QString name;
    QList<PortalFilterRule> rules;
};

} // namespace

} // namespace halvic

// The macro specialises a Qt template and so has to stand at global scope, which is why the
// namespace closes and reopens around it.
Q_DECLARE_METATYPE(halvic::PortalFilterRule)
Q_DECLARE_METATYPE(halvic::PortalFilter)
Q_DECLARE_METATYPE(QList<halvic::PortalFilter>)

namespace halvic {

namespace {

// The order of the fields is the wire format: a number and a string here, a name and an array of
// such rules for PortalFilter. Both directions must keep the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilterRule &rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

// Registration with Qt D-Bus takes a reading operator along with the writing one, although filters
// are only sent here.
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

QVariantMap chooserOptions(const DesktopFileChooser::Request &request)
{
    // Qt D-Bus can marshal a custom type inside a variant only once it is registered, so this
    // comes before any option is sent. Registering again on a later call does no harm.
    qDBusRegisterMetaType<PortalFilterRule>();
    qDBusRegisterMetaType<QList<PortalFilterRule>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<QList<PortalFilter>>();
    QVariantMap options{{u"modal"_s, true}};
    // The portal takes a folder as a path of bytes ending in a NUL.
    if (!request.folder.isEmpty())
        options.insert(u"current_folder"_s, QByteArray(QFile::encodeName(request.folder) + '\0'));
    if (!request.patterns.isEmpty()) {
        PortalFilter filter{request.filterName, {}};
        for (const QString &pattern : request.patterns)
            filter.rules.append({0, pattern});
        // The same filter goes in twice: as the only entry of the list, and as the one selected
        // when the dialog opens.
        options.insert(u"filters"_s, QVariant::fromValue(QList<PortalFilter>{filter}));
        options.insert(u"current_filter"_s, QVariant::fromValue(filter));
    }
    return options;
}

// The parameters are taken by value because the coroutine suspends: a reference could outlive what
// it refers to.
QCoro::Task<DesktopFileChooser::Result> choose(QString method, DesktopFileChooser::Request request, QVariantMap options)
{
    const QList<QVariant> arguments{request.parentWindow, request.title};
    const DesktopPortal::Answer answer =
        co_await DesktopPortal::request(u"org.freedesktop.portal.FileChooser"_s, method, arguments, options);
    DesktopFileChooser::Result result;
    if (answer.outcome == DesktopPortal::Outcome::unavailable)
        co_return result;
    // From here the portal is known to have taken the request, so a dialog that failed also counts
    // as cancelled. Only `unavailable` tells the caller to show its own.
    result.outcome = DesktopFileChooser::Outcome::cancelled;
    if (answer.outcome != DesktopPortal::Outcome::answered)
        co_return result;
    const QStringList uris = answer.results.value(u"uris"_s).toStringList();
    for (const QString &uri : uris) {
        const QUrl url(uri);
        if (url.isValid())
            result.files.append(url);
    }
    // An answer with no valid URL stays cancelled, which keeps the rule that a chosen result has
    // at least one file.
    if (!result.files.isEmpty())
        result.outcome = DesktopFileChooser::Outcome::chosen;
    co_return result;
}

} // namespace

QCoro::Task<DesktopFileChooser::Result> DesktopFileChooser::saveFile(Request request)
{
    QVariantMap options = chooserOptions(request);
    if (!request.fileName.isEmpty())
        options.insert(u"current_name"_s, request.fileName);
    const Result result = co_await choose(u"SaveFile"_s, request, options);
    co_return result;
}

QCoro::Task<DesktopFileChooser::Result> DesktopFileChooser::openFiles(Request request)
{
    QVariantMap options = chooserOptions(request);
    options.insert(u"multiple"_s, request.multiple);
    const Result result = co_await choose(u"OpenFile"_s, request, options);
    co_return result;
}

QString DesktopFileChooser::documentsFolder()
{
    for (const QStandardPaths::StandardLocation location :
         {QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // Documents is tried first, then Downloads; an existing Downloads folder is used only when
        // Documents is unset or missing.
        if (!folder.isEmpty() && QDir(folder).exists())
            return folder;
    }
    return QDir::homePath();
}

} // namespace halvic
