/*
 * Stands between the mail screen and its EmailAllMailModel, turning keys, taps, buttons and menu
 * choices into model calls and the model's signals into the screen's own. setModel wires the
 * signals; after that a change arrives as presentationChanged or a higher selection revision, and
 * the getters, which cache nothing, are read again. Actions on threads first gather an
 * EmailVisibleThreadActionContext, then hand it to the model in one call. Whether keys count as
 * shortcuts depends on the list focus kept here together with the search focus kept by the model.
 */
#include "EmailAllMailViewModel.h"

#include "core/session/EmailCloudAuth.h"
#include "foundation/NotificationCenter.h"

#include <QtCore/QAbstractItemModel>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

// Milliseconds of quiet asked for while the search text changes. Changes of mailbox or account
// pass 0 instead.
constexpr int searchDerivationDebounce = 200;
constexpr int searchProviderDebounce = 250;
constexpr int searchPreloadDebounce = 250;

// The constructor observes the same notification name, so a command posted here also reaches this
// object's onCommand.
void postAppCommand(const QString &command)
{
    NotificationCenter::defaultCenter().post(u"HalvicEmailCommand"_s, nullptr, {{u"command"_s, command}});
}

// One unread thread among many is enough, which makes a mixed selection offer "mark read" first.
// An empty list gives false.
bool anyUnread(const ChunkedList<EmailThreadProjection> &threads)
{
    return std::any_of(threads.begin(), threads.end(), [](const auto &t) { return t.isUnread; });
}

// An empty list gives false, the same answer as a list with every thread flagged, so callers check
// for empty before they take false to mean "unflag".
bool anyUnflagged(const ChunkedList<EmailThreadProjection> &threads)
{
    return std::any_of(threads.begin(), threads.end(), [](const auto &t) { return !t.isFlagged; });
}

QSet<QString> idsOf(const ChunkedList<EmailThreadProjection> &threads)
{
    QSet<QString> ids;
    for (const auto &thread : threads)
        ids.insert(thread.id);
    return ids;
}

} // namespace

EmailAllMailViewModel::EmailAllMailViewModel(QObject *parent)
    : QObject(parent)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.observe(u"HalvicEmailCommand"_s, this, [this](const Notification &n) { onCommand(n.userInfo); });
    center.observe(QString::fromUtf16(EmailCloudAuth::signInDidChangeNotification), this,
                   [this](const Notification &n) {
                       // No web view of the previous account may outlive a sign-out.
                       if (!EmailCloudAuth::signedIn(n))
                           Q_EMIT renderPoolResetRequested();
                   });
}

void EmailAllMailViewModel::setModel(EmailAllMailModel *model)
{
    if (m_model == model)
        return;
    // The old connections go before m_model changes because the handlers read m_model, not the
    // sender: a late signal of the old model would otherwise act on the new one, or on null after
    // setModel(nullptr).
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    // Connecting comes before the signals below, so a listener that changes the model in answer to
    // them is already heard.
    connectModel();
    Q_EMIT modelChanged();
    Q_EMIT presentationChanged();
    Q_EMIT shortcutCaptureActiveChanged();
    // The screen made again over a model that already has a focused thread (back from another
    // destination): what reads the focus must read it again, or the strip stays disabled.
    ++m_selectionRevision;
    Q_EMIT selectionRevisionChanged();
}

void EmailAllMailViewModel::connectModel()
{
    if (!m_model)
        return;
    EmailAllMailModel *m = m_model;
    const auto presentation = [this] { Q_EMIT presentationChanged(); };
    // focusedThreadChanged is connected three times in this method. Qt runs the handlers in the
    // order of connection: presentation first, then the selection revision, then the scroll
    // request.
    for (auto signal : {&EmailAllMailModel::rowsChanged, &EmailAllMailModel::listStateChanged,
                        &EmailAllMailModel::providerSearchChanged, &EmailAllMailModel::scopeChanged,
                        &EmailAllMailModel::focusedThreadChanged})
        m_connections.append(connect(m, signal, this, presentation));
    // The number has no meaning beyond being different from the last one. It tells readers of
    // methods such as isRowSelected, which take an argument, to ask again.
    const auto selection = [this] {
        ++m_selectionRevision;
        Q_EMIT selectionRevisionChanged();
    };
    // A row changing its flags changes the strip's symbols and the detail's texts too.
    for (auto signal : {&EmailAllMailModel::focusedThreadChanged, &EmailAllMailModel::selectedThreadIDsChanged,
                        &EmailAllMailModel::rowsChanged})
        m_connections.append(connect(m, signal, this, selection));

    // Each change of the text asks for all three pieces of work again with a delay, while
    // presentationChanged goes out at once so that the screen follows the typing.
    m_connections.append(connect(m, &EmailAllMailModel::searchTextChanged, this, [this] {
        m_model->scheduleMailboxContentPreload(searchPreloadDebounce);
        m_model->scheduleAllMailDerivation(searchDerivationDebounce);
        m_model->refreshProviderSearch(searchProviderDebounce);
        Q_EMIT presentationChanged();
    }));
    m_connections.append(connect(m, &EmailAllMailModel::mailboxScopeChanged, this, [this] {
        m_model->preloadCurrentMailboxContent();
        m_model->scheduleAllMailDerivation(0);
    }));
    // Does the work of a mailbox change and also repeats the provider search, again without a
    // delay.
    m_connections.append(connect(m, &EmailAllMailModel::accountScopeChanged, this, [this] {
        m_model->preloadCurrentMailboxContent();
        m_model->scheduleAllMailDerivation(0);
        m_model->refreshProviderSearch(0);
    }));
    m_connections.append(connect(m, &EmailAllMailModel::focusedThreadChanged, this, [this] {
        const QString focused = m_model->selectedThreadID();
        // With no focused thread there is nothing to scroll to, so the render pool is reset and
        // the handler ends.
        if (focused.isEmpty()) {
            Q_EMIT renderPoolResetRequested();
            return;
        }
        // An adjacent move owns the next 0.35 s: its scrolling must not lag behind the keys.
        Q_EMIT scrollToThreadRequested(focused, !m_model->isRapidThreadNavigation());
    }));
    m_connections.append(connect(m, &EmailAllMailModel::selectedThreadIDsChanged, this, [this] {
        m_model->updateFocusFromSelection();
        // While the search field has the focus, a change of the selection must not take it away
        // from the user's typing.
        if (!m_model->allMailSearchIsFocused())
            setThreadListFocused(true);
        Q_EMIT presentationChanged();
    }));
    m_connections.append(connect(m, &EmailAllMailModel::allMailSearchIsFocusedChanged, this, [this] {
        // The search field and the list never both hold focus.
        if (m_model->allMailSearchIsFocused())
            setThreadListFocused(false);
        // Emitted even when the list focus did not change, because shortcutCaptureActive also
        // reads the model's search focus. If the list did lose focus, the signal goes out twice,
        // which costs only a second read.
        Q_EMIT shortcutCaptureActiveChanged();
    }));
}

// The one place that changes the list focus. Both signals follow the assignment, so that whoever
// reads the properties in answer sees the new value; an unchanged value emits nothing.
void EmailAllMailViewModel::setThreadListFocused(bool focused)
{
    if (m_threadListFocused == focused)
        return;
    m_threadListFocused = focused;
    Q_EMIT isThreadListFocusedChanged();
    Q_EMIT shortcutCaptureActiveChanged();
}

bool EmailAllMailViewModel::shortcutCaptureActive() const
{
    return m_model && m_threadListFocused && !m_model->allMailSearchIsFocused();
}

bool EmailAllMailViewModel::hasRows() const
{
    return m_model && m_model->listShowsRows();
}

bool EmailAllMailViewModel::showsThreadListSkeleton() const
{
    if (!m_model)
        return false;
    ThreadListEmptyInputs inputs = m_model->emptyStateInputs();
    // Replaces the model's own answer with listShowsRows, which may also count rows that cannot be
    // acted on yet, so the skeleton is judged by what the list really shows.
    inputs.hasRows = hasRows();
    // The qualifier is needed: inside the class the bare name finds this method, which takes no
    // arguments, and hides the free function.
    return halvic::showsThreadListSkeleton(inputs);
}

ThreadListEmptyDescriptor EmailAllMailViewModel::emptyDescriptor() const
{
    if (!m_model)
        return ThreadListEmptyDescriptor::of({});
    return ThreadListEmptyDescriptor::of(ThreadListEmptyState::classify(m_model->emptyStateInputs()));
}

bool EmailAllMailViewModel::showsProviderSearchPanel() const
{
    return m_model && halvic::showsProviderSearchPanel(m_model->providerSearchInputs());
}

QString EmailAllMailViewModel::providerSearchNotice() const
{
    if (!m_model)
        return {};
    // No notice and an empty notice look the same to the screen.
    return halvic::providerSearchNotice(m_model->providerSearchInputs()).value_or(QString());
}

bool EmailAllMailViewModel::providerSearchIsLoading() const
{
    return m_model && m_model->providerSearchInputs().isLoading;
}

QString EmailAllMailViewModel::providerSearchQuery() const
{
    return m_model ? m_model->providerSearchInputs().query : QString();
}

bool EmailAllMailViewModel::hasSelectedProviderResult() const
{
    return m_model && m_model->providerSearchInputs().selectedResultID.has_value();
}

bool EmailAllMailViewModel::showsAccountIndicator() const
{
    // With fewer than two accounts in scope the indicator could not tell any rows apart.
    return m_model && m_model->accountsInScopeCount() >= 2;
}

int EmailAllMailViewModel::selectedCount() const
{
    // Counts what the actions would act on, so a focused thread without a multi-selection gives 1.
    return m_model ? int(m_model->selectedThreads().size()) : 0;
}

// Looks the focused identifier up in the list each time, so a thread that has left the list gives
// none even while the model still names it as focused. The result is a copy and stays usable after
// the list changes.
std::optional<EmailThreadProjection> EmailAllMailViewModel::focusedThread() const
{
    if (!m_model)
        return std::nullopt;
    const QString focused = m_model->selectedThreadID();
    if (focused.isEmpty())
        return std::nullopt;
    const ChunkedList<EmailThreadProjection> found = m_model->threadsInList({focused});
    return found.isEmpty() ? std::nullopt : std::optional(found.first());
}

bool EmailAllMailViewModel::hasFocusedThread() const
{
    return focusedThread().has_value();
}

QString EmailAllMailViewModel::readToggleSymbol() const
{
    // The symbol shows what a press would do, by the same test as triageSelected: with one unread
    // thread among three it is the open envelope, for marking all three read. Nothing selected
    // gives the badge.
    return m_model && anyUnread(m_model->selectedThreads()) ? u"envelope.open"_s : u"envelope.badge"_s;
}

QString EmailAllMailViewModel::flagToggleSymbol() const
{
    if (!m_model)
        return u"flag"_s;
    const ChunkedList<EmailThreadProjection> selected = m_model->selectedThreads();
    // The struck-out flag needs at least one thread and all of them flagged. Without the check for
    // empty, no selection would look like a fully flagged one.
    return !selected.isEmpty() && !anyUnflagged(selected) ? u"flag.slash"_s : u"flag"_s;
}

QString EmailAllMailViewModel::focusedSubject() const
{
    const auto thread = focusedThread();
    return thread ? thread->subject.toString() : QString();
}

QString EmailAllMailViewModel::focusedSender() const
{
    const auto thread = focusedThread();
    return thread ? thread->sender : QString();
}

QString EmailAllMailViewModel::focusedSnippet() const
{
    const auto thread = focusedThread();
    return thread ? thread->snippet.toString() : QString();
}

int EmailAllMailViewModel::rowOfThread(const QString &threadID) const
{
    // indexOf scans the identifiers from the start and gives -1 when the thread is not rendered,
    // the same answer as without a model.
    return m_model ? int(m_model->renderedThreadIDs().indexOf(threadID)) : -1;
}

QString EmailAllMailViewModel::rowTip(int row, bool overPaperclip) const
{
    QAbstractItemModel *rows = m_model ? m_model->threadRows() : nullptr;
    if (!rows || row < 0 || row >= rows->rowCount())
        return {};
    // Roles are found by name, since the row model is known here only as a QAbstractItemModel. key
    // searches the hash by value, and -1 stands for a model without that role, which then has no
    // tip.
    const int role = rows->roleNames().key(overPaperclip ? "attachmentText"_ba : "helpText"_ba, -1);
    return role < 0 ? QString() : rows->data(rows->index(row, 0), role).toString();
}

QStringList EmailAllMailViewModel::contextMenuThreadIDs(const QString &threadID) const
{
    if (!m_model)
        return {};
    const QSet<QString> selected = m_model->selectedThreadIDs();
    // A menu opened on a selected row covers the whole selection, in list order and without
    // identifiers that left the list. On any other row it covers that row alone and leaves the
    // selection as it is.
    if (selected.contains(threadID)) {
        QStringList ids;
        for (const auto &thread : m_model->threadsInList(selected))
            ids << thread.id;
        return ids;
    }
    return {threadID};
}

// Works on the focused thread even when several are selected. An unknown kind does nothing.
void EmailAllMailViewModel::composeFocused(const QString &kind)
{
    const auto thread = focusedThread();
    if (!thread)
        return;
    if (kind == u"reply")
        m_model->compose(EmailCompositionKind::reply, *thread);
    else if (kind == u"replyAll")
        m_model->compose(EmailCompositionKind::replyAll, *thread);
    else if (kind == u"forward")
        m_model->compose(EmailCompositionKind::forward, *thread);
}

void EmailAllMailViewModel::triageSelected(const QString &button)
{
    if (!m_model)
        return;
    const EmailVisibleThreadActionContext context = visibleThreadActionContext(ThreadActionFocusPreference::automatic);
    // Refers into context, which stays unchanged until the method returns, so the choice of action
    // and the call to perform see the same threads.
    const ChunkedList<EmailThreadProjection> &targets = context.selectedThreads;
    if (targets.isEmpty())
        return;
    // The whole selection gets one action: two read threads and one unread give markRead for all
    // three, and a second press then gives markUnread.
    if (button == u"read")
        m_model->perform(anyUnread(targets) ? MailMessageAction::markRead : MailMessageAction::markUnread, context);
    else if (button == u"flag")
        m_model->perform(anyUnflagged(targets) ? MailMessageAction::flag : MailMessageAction::unflag, context);
    else if (button == u"archive")
        m_model->perform(MailMessageAction::archive, context);
    else if (button == u"trash")
        m_model->perform(MailMessageAction::trash, context);
}

void EmailAllMailViewModel::postDocumentCommand(const QString &command)
{
    // Only these two commands are passed on. onCommand accepts the same pair and adds the focused
    // thread, so a new document command has to be entered in both places.
    if (command == u"saveThreadPDF" || command == u"printThread")
        postAppCommand(command);
}

EmailVisibleThreadActionContext
EmailAllMailViewModel::visibleThreadActionContext(ThreadActionFocusPreference preference) const
{
    EmailVisibleThreadActionContext context;
    if (!m_model)
        return context;
    context.renderedThreadIDs = m_model->renderedThreadIDs();
    context.selectedThreads = m_model->selectedThreads();
    // Taken from the threads just read and not from the model's multi-selection, which is empty
    // when only the focused thread is meant. The identifiers and the threads therefore always
    // agree.
    context.selectedThreadIDs = idsOf(context.selectedThreads);
    context.focusPreference = preference;
    context.interactionStartedAt = Date::now();
    return context;
}

// Uses its arguments alone and no member of this object. The triage actions work on the threads in
// context, while reply, reply all and forward ask the model for the focused thread at the time of
// the call. The two local lambdas share their names with methods of this class and hide them here.
void EmailAllMailViewModel::handleShortcut(EmailThreadListShortcutAction action,
                                           const EmailVisibleThreadActionContext &context, EmailAllMailModel &model,
                                           int pageStep)
{
    using A = EmailThreadListShortcutAction;
    const ChunkedList<EmailThreadProjection> &targets = context.selectedThreads;
    const auto focusedThread = [&model]() -> std::optional<EmailThreadProjection> {
        const QString focused = model.selectedThreadID();
        if (focused.isEmpty())
            return std::nullopt;
        const ChunkedList<EmailThreadProjection> found = model.threadsInList({focused});
        return found.isEmpty() ? std::nullopt : std::optional(found.first());
    };
    const auto composeFocused = [&](EmailCompositionKind kind) {
        if (const auto thread = focusedThread())
            model.compose(kind, *thread);
    };

    // There is no default, so a compiler that warns about unhandled enumerators points here when
    // an action is added.
    switch (action) {
    case A::archiveNext:
    case A::archivePrevious:
        if (!targets.isEmpty()) {
            // context is const and may still be in use by the caller, so the focus preference is
            // set on a copy. It is the only field in which the two archive actions differ.
            EmailVisibleThreadActionContext copy = context;
            copy.focusPreference = action == A::archiveNext ? ThreadActionFocusPreference::automatic
                                                            : ThreadActionFocusPreference::previous;
            model.perform(MailMessageAction::archive, copy);
        }
        return;
    case A::trash:
        // Actions on threads are left out when there are no targets, so the model is not asked to
        // perform one on nothing.
        if (!targets.isEmpty())
            model.perform(MailMessageAction::trash, context);
        return;
    case A::toggleFlag:
        if (!targets.isEmpty())
            model.perform(anyUnflagged(targets) ? MailMessageAction::flag : MailMessageAction::unflag, context);
        return;
    case A::toggleRead:
        if (!targets.isEmpty())
            model.perform(anyUnread(targets) ? MailMessageAction::markRead : MailMessageAction::markUnread, context);
        return;
    case A::toggleSelection: model.toggleFocusedThreadSelection(); return;
    case A::clearSelection: model.setSelectedThreadIDs({}); return;
    case A::compose: model.composeNewMessage(); return;
    case A::reply: composeFocused(EmailCompositionKind::reply); return;
    case A::replyAll: composeFocused(EmailCompositionKind::replyAll); return;
    case A::forward: composeFocused(EmailCompositionKind::forward); return;
    case A::focusSearch: model.requestSearchFocus(); return;
    case A::selectNext: model.selectAdjacentThread(context.renderedThreadIDs, 1, false); return;
    case A::selectPrevious: model.selectAdjacentThread(context.renderedThreadIDs, -1, false); return;
    case A::extendSelectionDown: model.selectAdjacentThread(context.renderedThreadIDs, 1, true); return;
    case A::extendSelectionUp: model.selectAdjacentThread(context.renderedThreadIDs, -1, true); return;
    // The move is clamped at either end of the list: a step as long as the list reaches its end.
    case A::selectFirst:
        // With 40 rows the step is -40, at least as far as any row can be from the first. An empty
        // list gives a step of 0.
        model.selectAdjacentThread(context.renderedThreadIDs, -int(context.renderedThreadIDs.size()), false);
        return;
    case A::selectLast:
        model.selectAdjacentThread(context.renderedThreadIDs, int(context.renderedThreadIDs.size()), false);
        return;
    // pageStep has to be positive, because the direction comes from the sign put before it here.
    case A::pageDown: model.selectAdjacentThread(context.renderedThreadIDs, pageStep, false); return;
    case A::pageUp: model.selectAdjacentThread(context.renderedThreadIDs, -pageStep, false); return;
    case A::selectAllFromFocused: model.selectAllFromFocused(context.renderedThreadIDs); return;
    case A::selectAllVisible: model.selectAllVisible(context.renderedThreadIDs); return;
    case A::undoLastAction: model.undoLastAction(); return;
    case A::showKeyboardShortcuts: postAppCommand(u"showKeyboardShortcuts"_s); return;
    }
}

// Offers replies for a single thread only, followed by a divider, and four actions for any number
// of threads. The titles double as keys: chooseThreadContextMenuItem finds the action by comparing
// the text, so a title changed here must be changed in its table too.
QList<EmailThreadContextMenuItem>
EmailAllMailViewModel::threadContextMenu(const ChunkedList<EmailThreadProjection> &targets)
{
    using K = EmailThreadContextMenuItem::Kind;
    QList<EmailThreadContextMenuItem> items;
    if (targets.isEmpty())
        return items;
    if (targets.size() == 1)
        items << EmailThreadContextMenuItem{K::reply, u"Reply"_s}
              << EmailThreadContextMenuItem{K::replyAll, u"Reply All"_s}
              << EmailThreadContextMenuItem{K::forward, u"Forward"_s} << EmailThreadContextMenuItem{K::divider, {}};
    items << (anyUnread(targets) ? EmailThreadContextMenuItem{K::markRead, u"Mark Read"_s}
                                 : EmailThreadContextMenuItem{K::markUnread, u"Mark Unread"_s});
    items << (anyUnflagged(targets) ? EmailThreadContextMenuItem{K::flag, u"Flag"_s}
                                    : EmailThreadContextMenuItem{K::unflag, u"Unflag"_s});
    items << EmailThreadContextMenuItem{K::archive, u"Archive"_s}
          << EmailThreadContextMenuItem{K::trash, u"Move to Trash"_s};
    return items;
}

// Answers whether handleKey would take the key, without acting on it. Both must apply the same
// tests, or a key would be claimed and then left unhandled.
bool EmailAllMailViewModel::claimsKey(int key, int modifiers, const QString &text) const
{
    if (!shortcutCaptureActive())
        return false;
    const auto input = EmailThreadListShortcutInput::fromKeyEvent(key, modifiers, text);
    return input && EmailThreadListShortcutRouter::action(*input).has_value();
}

bool EmailAllMailViewModel::handleKey(int key, int modifiers, const QString &text)
{
    if (!shortcutCaptureActive())
        return false;
    const auto input = EmailThreadListShortcutInput::fromKeyEvent(key, modifiers, text);
    // The router is asked only when the event could be read as input; otherwise the result is none
    // and the key is left to others.
    const auto action = input ? EmailThreadListShortcutRouter::action(*input) : std::nullopt;
    if (!action)
        return false;
    // A page step of 0 would make the page keys do nothing and a negative one would swap them,
    // hence at least 1.
    handleShortcut(*action, visibleThreadActionContext(ThreadActionFocusPreference::automatic), *m_model,
                   std::max(1, m_pageStep));
    // The key counts as handled even if the action found nothing to act on, such as trash without
    // a selection.
    return true;
}

void EmailAllMailViewModel::performEmptyStateAction()
{
    if (!m_model)
        return;
    // The descriptor is worked out again at the press, so the action fits the state of the list at
    // that moment.
    switch (emptyDescriptor().ctaAction) {
    case ThreadListEmptyDescriptor::Action::openSettings: m_model->openSettings(); return;
    case ThreadListEmptyDescriptor::Action::clearSearch: m_model->setSearchText(QString()); return;
    case ThreadListEmptyDescriptor::Action::none: return;
    }
}

QStringList EmailAllMailViewModel::threadContextMenuTitles(const QStringList &ids) const
{
    QStringList titles;
    if (!m_model)
        return titles;
    // The set drops the order and any repeats of ids, and threadsInList brings back list order. A
    // divider adds an empty title, which marks its place among the others.
    for (const auto &item : threadContextMenu(m_model->threadsInList(QSet<QString>(ids.begin(), ids.end()))))
        titles << item.title;
    return titles;
}

void EmailAllMailViewModel::chooseThreadContextMenuItem(const QStringList &ids, const QString &title)
{
    if (!m_model)
        return;
    using K = EmailThreadContextMenuItem::Kind;
    // The title carries the action decided when the menu was built: a thread read by other
    // means in between still gets "Mark Read".
    const ChunkedList<EmailThreadProjection> targets = m_model->threadsInList(QSet<QString>(ids.begin(), ids.end()));
    // Threads that left the list while the menu was open are already missing from targets, and
    // with none left there is nothing to do.
    if (targets.isEmpty())
        return;
    // Built once, at the first choice. The divider is absent, so its empty title finds no entry
    // and the method returns.
    static const QList<std::pair<QString, K>> titles = {
        {u"Reply"_s, K::reply},        {u"Reply All"_s, K::replyAll},     {u"Forward"_s, K::forward},
        {u"Mark Read"_s, K::markRead}, {u"Mark Unread"_s, K::markUnread}, {u"Flag"_s, K::flag},
        {u"Unflag"_s, K::unflag},      {u"Archive"_s, K::archive},        {u"Move to Trash"_s, K::trash}};
    const auto found = std::find_if(titles.begin(), titles.end(), [&](const auto &p) { return p.first == title; });
    if (found == titles.end())
        return;
    // Filled by hand because visibleThreadActionContext would take the model's selection, and the
    // menu may have been opened on a row outside it. The focus preference keeps its default.
    EmailVisibleThreadActionContext context;
    context.renderedThreadIDs = m_model->renderedThreadIDs();
    context.selectedThreadIDs = idsOf(targets);
    context.selectedThreads = targets;
    context.interactionStartedAt = Date::now();
    const auto perform = [&](MailMessageAction action) { m_model->perform(action, context); };
    switch (found->second) {
    case K::reply:
        // A reply needs exactly one thread. Fewer or more can reach this point only through ids
        // that did not come with a reply item, and are ignored.
        if (targets.size() == 1)
            m_model->compose(EmailCompositionKind::reply, targets.first());
        return;
    case K::replyAll:
        if (targets.size() == 1)
            m_model->compose(EmailCompositionKind::replyAll, targets.first());
        return;
    case K::forward:
        if (targets.size() == 1)
            m_model->compose(EmailCompositionKind::forward, targets.first());
        return;
    case K::markRead: perform(MailMessageAction::markRead); return;
    case K::markUnread: perform(MailMessageAction::markUnread); return;
    case K::flag: perform(MailMessageAction::flag); return;
    case K::unflag: perform(MailMessageAction::unflag); return;
    case K::archive: perform(MailMessageAction::archive); return;
    case K::trash: perform(MailMessageAction::trash); return;
    // Present so that the switch covers every kind; the table above never leads here.
    case K::divider: return;
    }
}

void EmailAllMailViewModel::moveCommand(int direction)
{
    // Accepts single steps only: 0 or a larger jump is ignored. The move does not extend the
    // selection.
    if (m_model && (direction == 1 || direction == -1))
        m_model->selectAdjacentThread(m_model->renderedThreadIDs(), direction, false);
}

void EmailAllMailViewModel::deleteCommand()
{
    if (!m_model)
        return;
    const EmailVisibleThreadActionContext context = visibleThreadActionContext(ThreadActionFocusPreference::automatic);
    // The delete command archives. Moving to the trash has its own button, shortcut and menu item.
    if (!context.selectedThreads.isEmpty())
        m_model->perform(MailMessageAction::archive, context);
}

void EmailAllMailViewModel::rowTapped(const QString &threadID)
{
    if (!m_model)
        return;
    m_model->focusThread(threadID, true);
    // Gives the list the focus so that shortcuts can follow a tap. They stay off for as long as
    // the model still reports the search field as focused.
    setThreadListFocused(true);
}

bool EmailAllMailViewModel::isRowSelected(const QString &threadID) const
{
    if (!m_model)
        return false;
    // Rows look selected exactly when the triage actions would act on them: the multi-selection,
    // else the focused thread alone. A thread taken out of the selection with "x" keeps the focus
    // but no longer looks selected.
    const QSet<QString> selected = m_model->selectedThreadIDs();
    if (!selected.isEmpty())
        return selected.contains(threadID);
    return m_model->selectedThreadID() == threadID;
}

void EmailAllMailViewModel::listShown()
{
    // Set before the check for a model, so that the list already has the focus when a model
    // arrives later.
    setThreadListFocused(true);
    if (!m_model)
        return;
    m_model->preloadCurrentMailboxContent();
    if (const QString focused = m_model->selectedThreadID(); !focused.isEmpty())
        Q_EMIT scrollToThreadRequested(focused, false);
}

// Connecting a model starts no loading by itself, so showing the screen asks for everything once,
// without delays.
void EmailAllMailViewModel::screenShown()
{
    if (!m_model)
        return;
    m_model->preloadCurrentMailboxContent();
    m_model->scheduleAllMailDerivation(0);
    m_model->refreshProviderSearch(0);
    m_model->refreshMailCommands();
}

// Tells whether a request to focus the search field is waiting and marks it as handled in the same
// call. With search request 3 and handled 2 it returns true and stores 3, so the next call returns
// false.
bool EmailAllMailViewModel::takePendingSearchFocus()
{
    if (!m_model)
        return false;
    const int search = m_model->searchFocusRequest();
    const int command = m_model->commandFocusRequest();
    // Has to be worked out before the setters below, which make the numbers equal.
    const bool pending =
        m_model->allMailSearchFocusHandledRequest() < search || m_model->allMailCommandFocusHandledRequest() < command;
    // Tests for a difference, not for "less than": a handled number of 5 left over against a
    // request of 0 is not pending, but it is brought back to 0 so that request 1 will count.
    if (m_model->allMailSearchFocusHandledRequest() != search)
        m_model->setAllMailSearchFocusHandledRequest(search);
    if (m_model->allMailCommandFocusHandledRequest() != command)
        m_model->setAllMailCommandFocusHandledRequest(command);
    return pending;
}

void EmailAllMailViewModel::searchFieldFocusChanged(bool focused)
{
    // Writing only a real change keeps the field and the model from echoing the same focus back
    // and forth.
    if (m_model && m_model->allMailSearchIsFocused() != focused)
        m_model->setAllMailSearchIsFocused(focused);
}

void EmailAllMailViewModel::clearSearch()
{
    if (m_model)
        m_model->setSearchText(QString());
}

void EmailAllMailViewModel::onCommand(const QVariantMap &userInfo)
{
    const QVariant command = userInfo.value(u"command"_s);
    // A missing key gives an invalid QVariant, whose type is not QString, so it ends here together
    // with values of other types.
    if (command.typeId() != QMetaType::QString || !m_model)
        return;
    const QString raw = command.toString();
    // Other commands use the same notification, among them the showKeyboardShortcuts that
    // handleShortcut posts, and are ignored here.
    if (raw != u"saveThreadPDF" && raw != u"printThread")
        return;
    // The command carries no thread, so it applies to the one focused when it arrives and is
    // dropped when there is none.
    const QString focused = m_model->selectedThreadID();
    if (!focused.isEmpty())
        Q_EMIT documentActionRequested(raw, focused);
}

} // namespace halvic
