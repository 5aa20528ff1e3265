/*
 * Carries application commands from senders to receivers as text inside a notification. post()
 * writes the name from toRaw() under one user-info key; emailAppCommand() takes the entry out and
 * maps it back through fromRaw(). Both ends get the notification name and the key from the same
 * two functions, so they cannot drift apart.
 */
#include "EmailAppCommand.h"

#include "foundation/NotificationCenter.h"
#include "foundation/RawCase.h"

#include <QtCore/QMetaType>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// The candidates that fromRaw() hands to rawCase(). The compiler does not notice a missing entry,
// so a new enumerator must be added here as well as in toRaw().
constexpr EmailAppCommand allCommands[] = {
    EmailAppCommand::sync,
    EmailAppCommand::compose,
    EmailAppCommand::reply,
    EmailAppCommand::replyAll,
    EmailAppCommand::forward,
    EmailAppCommand::saveThreadPDF,
    EmailAppCommand::printThread,
    EmailAppCommand::archive,
    EmailAppCommand::trash,
    EmailAppCommand::toggleRead,
    EmailAppCommand::toggleFlag,
    EmailAppCommand::focusSearch,
    EmailAppCommand::focusCommand,
    EmailAppCommand::toggleThreadSelection,
    EmailAppCommand::clearSelection,
    EmailAppCommand::selectNextThread,
    EmailAppCommand::selectPreviousThread,
    EmailAppCommand::extendSelectionDown,
    EmailAppCommand::extendSelectionUp,
    EmailAppCommand::openSelectedThread,
    EmailAppCommand::openSettings,
    EmailAppCommand::showKeyboardShortcuts,
    EmailAppCommand::undoMailAction,
};

} // namespace

QString toRaw(EmailAppCommand command)
{
    // Without a default case, compilers that check enum switches can warn about an enumerator that
    // has no name.
    switch (command) {
    case EmailAppCommand::sync: return u"sync"_s;
    case EmailAppCommand::compose: return u"compose"_s;
    case EmailAppCommand::reply: return u"reply"_s;
    case EmailAppCommand::replyAll: return u"replyAll"_s;
    case EmailAppCommand::forward: return u"forward"_s;
    case EmailAppCommand::saveThreadPDF: return u"saveThreadPDF"_s;
    case EmailAppCommand::printThread: return u"printThread"_s;
    case EmailAppCommand::archive: return u"archive"_s;
    case EmailAppCommand::trash: return u"trash"_s;
    case EmailAppCommand::toggleRead: return u"toggleRead"_s;
    case EmailAppCommand::toggleFlag: return u"toggleFlag"_s;
    case EmailAppCommand::focusSearch: return u"focusSearch"_s;
    case EmailAppCommand::focusCommand: return u"focusCommand"_s;
    case EmailAppCommand::toggleThreadSelection: return u"toggleThreadSelection"_s;
    case EmailAppCommand::clearSelection: return u"clearSelection"_s;
    case EmailAppCommand::selectNextThread: return u"selectNextThread"_s;
    case EmailAppCommand::selectPreviousThread: return u"selectPreviousThread"_s;
    case EmailAppCommand::extendSelectionDown: return u"extendSelectionDown"_s;
    case EmailAppCommand::extendSelectionUp: return u"extendSelectionUp"_s;
    case EmailAppCommand::openSelectedThread: return u"openSelectedThread"_s;
    case EmailAppCommand::openSettings: return u"openSettings"_s;
    case EmailAppCommand::showKeyboardShortcuts: return u"showKeyboardShortcuts"_s;
    case EmailAppCommand::undoMailAction: return u"undoMailAction"_s;
    }
    // Promises the compiler that every enumerator has returned above. A number cast to the
    // enumeration that names no enumerator must not reach this function.
    Q_UNREACHABLE();
    return {};
}

template<>
std::optional<EmailAppCommand> fromRaw<EmailAppCommand>(const QString &raw)
{
    return rawCase<EmailAppCommand>(raw, allCommands);
}

QString halvicEmailCommandNotificationName()
{
    static const QString name = u"HalvicEmailCommand"_s;
    return name;
}

QString halvicEmailCommandKey()
{
    return u"command"_s;
}

void post(EmailAppCommand command)
{
    // The value is the toRaw() text rather than the enumerator, because emailAppCommand() accepts
    // only a QString.
    NotificationCenter::defaultCenter().post(halvicEmailCommandNotificationName(), nullptr,
                                             {{halvicEmailCommandKey(), toRaw(command)}});
}

std::optional<EmailAppCommand> emailAppCommand(const Notification &notification)
{
    // Finding the entry first, instead of reading its value directly, keeps a missing key apart
    // from an entry of the wrong type. Both give none.
    const auto entry = notification.userInfo.constFind(halvicEmailCommandKey());
    if (entry == notification.userInfo.cend())
        return std::nullopt;
    // A number or any other value must not be converted into a name that happens to match.
    if (entry->typeId() != QMetaType::QString)
        return std::nullopt;
    // Text that names no command ends here as none, so a receiver has a single case to handle.
    return fromRaw<EmailAppCommand>(entry->toString());
}

} // namespace halvic
