/*
 * Lays the inbox overview out as one flat list of keyed rows and tells views only about what
 * changed. Most model signals queue a single rebuild, which builds a new row list, fits the old
 * one to it by key and compares the cards views already hold. Signals about running or failed
 * actions take a shorter path that touches only the affected rows. A row's card is worked out when
 * first asked for and kept as the record of what was last handed out, and the comparisons and the
 * drawn-record lookups rely on it.
 */
#include "EmailOverviewRowsModel.h"

#include "EmailOverviewScreenRules.h"
#include "EmailReviewArchiveViewModel.h"
#include "EmailZoomableInboxViewModel.h"
#include "InboxObligationCardRules.h"
#include "InboxObligationResponseFormState.h"
#include "InboxReviewArchiveCardRules.h"

#include "core/workspace/EmailWorkspaceViewModel.h"

#include <QtCore/QMetaMethod>

namespace halvic {

using namespace Qt::StringLiterals;

namespace {

QString kindName(EmailOverviewRowsModel::Kind kind)
{
    using K = EmailOverviewRowsModel::Kind;
    switch (kind) {
    case K::header: return u"header"_s;
    case K::savedCopy: return u"savedCopy"_s;
    case K::cacheError: return u"cacheError"_s;
    case K::analysisPaused: return u"analysisPaused"_s;
    case K::error: return u"error"_s;
    case K::sectionTitle: return u"sectionTitle"_s;
    case K::analysis: return u"analysis"_s;
    case K::loadMore: return u"loadMore"_s;
    case K::lastResolved: return u"lastResolved"_s;
    case K::obligation: return u"obligation"_s;
    case K::digest: return u"digest"_s;
    case K::historyTitle: return u"historyTitle"_s;
    case K::review: return u"review"_s;
    case K::historyError: return u"historyError"_s;
    case K::historyMore: return u"historyMore"_s;
    case K::work: return u"work"_s;
    case K::checkpointClear: return u"checkpointClear"_s;
    }
    return {};
}

// The section names are the ones buildRows passes to pagedSection and must be spelled alike; an
// unknown name gives nullopt and so no row for loading more.
std::optional<QString> continuationOf(const InboxOverviewContinuation &continuation, const QString &section)
{
    if (section == u"needsYou")
        return continuation.needsYou;
    if (section == u"summaries")
        return continuation.summaries;
    if (section == u"handledByZovo")
        return continuation.handledByZovo;
    if (section == u"routingConflicts")
        return continuation.routingConflicts;
    if (section == u"security")
        return continuation.security;
    return std::nullopt;
}

// The revision is part of the key, so a changed request gets a new form: record "a1" going from
// revision 3 to 4 moves from "a1:3" to "a1:4", and pruneForms drops the old one.
QString formKey(const MailObligationRecord &obligation)
{
    return obligation.id + u':' + QString::number(obligation.revision);
}

/// The keys present in only one of the maps, or with another value.
template<typename Value>
QSet<QString> changedKeys(const QMap<QString, Value> &before, const QMap<QString, Value> &after)
{
    QSet<QString> keys;
    if (before == after)
        return keys;
    // The first pass finds removed and altered keys, the second added ones. From {a: 1, b: 2} to
    // {b: 3, c: 4} the first yields a and b, the second c.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto now = after.constFind(it.key());
        if (now == after.cend() || !(*now == *it))
            keys.insert(it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            keys.insert(it.key());
    }
    return keys;
}

} // namespace

EmailOverviewRowsModel::EmailOverviewRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

EmailOverviewRowsModel::~EmailOverviewRowsModel() = default;

// Drops the connections to the former sources before following the new ones, so an earlier model
// can no longer trigger rebuilds here. Either source may be null; without a model the list is just
// the header row.
void EmailOverviewRowsModel::setSources(EmailZoomableInboxViewModel *model, EmailWorkspaceViewModel *workspace)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_model = model;
    m_workspace = workspace;
    // A card action changes the state of its own record only: those rows are told at once, so
    // that the press shows in the very next frame, with no rebuild of the page before it. The
    // keys, tokens and inputs an action keeps for its retries are shown by no row.
    const QList<QMetaMethod> actionState{
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::obligationActionsInFlightChanged),
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::obligationActionErrorsChanged),
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::workActionsInFlightChanged),
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::workActionErrorsChanged),
        QMetaMethod::fromSignal(&EmailReviewArchiveViewModel::inFlightChanged),
        QMetaMethod::fromSignal(&EmailReviewArchiveViewModel::errorsChanged),
    };
    // These signals match the name pattern used below, so they must be listed here to keep them
    // from causing a rebuild.
    const QList<QMetaMethod> unshown{
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::obligationActionKeysChanged),
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::obligationResponseInputsChanged),
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::obligationActionTokensChanged),
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::obligationProgressChanged),
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::workActionIdempotencyKeysChanged),
        QMetaMethod::fromSignal(&EmailReviewArchiveViewModel::mutationKeysChanged),
    };
    // Both slots are looked up by their signature text, so they must stay known to the meta-object
    // system under exactly these names; renaming one without its string leaves nothing to connect
    // to.
    const QMetaMethod rebuild = metaObject()->method(metaObject()->indexOfMethod("scheduleRefresh()"));
    const QMetaMethod update = metaObject()->method(metaObject()->indexOfMethod("actionStateChanged()"));
    // Every other change the models announce may change what a row shows. One action sends
    // several such signals in a row, so they are gathered into a single rebuild.
    const auto follow = [&](QObject *source) {
        if (!source)
            return;
        const QMetaObject *meta = source->metaObject();
        // Starting at methodOffset takes only the signals the object's own class declares, not
        // those of its base classes. A signal is followed only if it has no parameters and its
        // name ends in "Changed", so a new one of that form is picked up without a change here.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal || method.parameterCount() != 0
                || !method.name().endsWith("Changed") || unshown.contains(method))
                continue;
            m_connections.append(connect(source, method, this, actionState.contains(method) ? update : rebuild));
        }
    };
    follow(model);
    follow(model ? model->reviews() : nullptr);
    if (workspace)
        m_connections.append(connect(workspace, &EmailWorkspaceViewModel::cachedConnectionsChanged, this,
                                     &EmailOverviewRowsModel::scheduleRefresh));
    // Runs directly rather than queued, so the rows already belong to the new sources when this
    // returns.
    refresh();
}

// An empty clock is allowed: now() then uses the system time. The direct refresh compares the
// cards already handed out against the new settings.
void EmailOverviewRowsModel::setDateContext(QLocale locale, QTimeZone zone, std::function<Date()> clock)
{
    m_locale = std::move(locale);
    m_zone = std::move(zone);
    m_clock = std::move(clock);
    refresh();
}

void EmailOverviewRowsModel::setLoadingDraftID(const std::optional<QString> &id)
{
    if (m_loadingDraftID == id)
        return;
    m_loadingDraftID = id;
    // Work rows are told without comparing their cards. Each card is forgotten before the signal,
    // because a view may call data() from within it and would otherwise get the old one.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).kind == Kind::work) {
            forgetCard(i);
            Q_EMIT dataChanged(index(i), index(i), {CardRole});
        }
    }
}

Date EmailOverviewRowsModel::now() const
{
    return m_clock ? m_clock() : Date::now();
}

int EmailOverviewRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QHash<int, QByteArray> EmailOverviewRowsModel::roleNames() const
{
    return {{KindRole, "kind"}, {KeyRole, "key"}, {SectionRole, "section"}, {CardRole, "card"}};
}

QVariant EmailOverviewRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case KindRole: return kindName(row.kind);
    case KeyRole: return row.key;
    case SectionRole: return row.section;
    case CardRole: {
        // Between a change and its rebuild the row is worked out afresh but not kept: the
        // rebuild compares against what views were last told.
        if (m_refreshQueued && row.card)
            return cardFor(row);
        // A first request is kept even while a rebuild is queued, as there is no earlier card to
        // compare with. From then on the row takes part in change notices.
        if (!row.card)
            keepCard(row, cardFor(row));
        return *row.card;
    }
    default: return {};
    }
}

// A row out of range reads as a header, so the lookups below, which each test for another kind,
// turn it away.
EmailOverviewRowsModel::Kind EmailOverviewRowsModel::kindAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).kind : Kind::header;
}

QString EmailOverviewRowsModel::keyAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).key : QString();
}

int EmailOverviewRowsModel::rowOf(const QString &key) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).key == key)
            return i;
    }
    return -1;
}

// Two sections share this kind of row, so the row's section decides which list is searched.
const MailAnalysisRecord *EmailOverviewRowsModel::analysisAt(int row) const
{
    if (!m_model || kindAt(row) != Kind::analysis || row >= m_rows.size())
        return nullptr;
    const Row &r = m_rows.at(row);
    return recordOf(r.section == u"security" ? m_model->overview().security : m_model->overview().routingConflicts, r,
                    [](const MailAnalysisRecord &record) -> const QString & { return record.id; });
}

// Serves two kinds of row. The last resolved request comes from the model's own field, since its
// row has a fixed key with no record id in it. The result is a pointer, not a copy, so do not hold
// it across a change to the model.
const MailObligationRecord *EmailOverviewRowsModel::obligationAt(int row) const
{
    if (!m_model || row < 0 || row >= m_rows.size())
        return nullptr;
    if (m_rows.at(row).kind == Kind::lastResolved)
        return m_model->lastResolvedObligation() ? &*m_model->lastResolvedObligation() : nullptr;
    if (m_rows.at(row).kind != Kind::obligation)
        return nullptr;
    return recordOf(m_model->overview().needsYou, m_rows.at(row),
                    [](const MailObligationRecord &record) -> const QString & { return record.id; });
}

const InboxDigestRecord *EmailOverviewRowsModel::digestAt(int row) const
{
    if (!m_model || kindAt(row) != Kind::digest || row >= m_rows.size())
        return nullptr;
    return recordOf(m_model->overview().summaries, m_rows.at(row),
                    [](const InboxDigestRecord &record) -> const QString & { return record.id; });
}

const ReviewArchiveRecord *EmailOverviewRowsModel::reviewAt(int row) const
{
    if (!m_model || kindAt(row) != Kind::review || row >= m_rows.size())
        return nullptr;
    return recordOf(m_model->reviews()->records(), m_rows.at(row),
                    [](const ReviewArchiveRecord &record) -> const QString & { return record.id; });
}

const InboxWorkEventRecord *EmailOverviewRowsModel::workAt(int row) const
{
    if (!m_model || kindAt(row) != Kind::work || row >= m_rows.size())
        return nullptr;
    return recordOf(m_model->overview().handledByZovo, m_rows.at(row),
                    [](const InboxWorkEventRecord &record) -> const QString & { return record.eventId; });
}

// The kind is tested first because obligationAt also answers for the last resolved row, which must
// not offer a form.
InboxObligationResponseFormState *EmailOverviewRowsModel::formAt(int row) const
{
    const MailObligationRecord *obligation = kindAt(row) == Kind::obligation ? obligationAt(row) : nullptr;
    return obligation && InboxObligationCard::showsResponseForm(*obligation) ? formFor(*obligation) : nullptr;
}

void EmailOverviewRowsModel::toggleExpanded(int row)
{
    const InboxDigestRecord *digest = digestAt(row);
    if (!digest)
        return;
    // remove() reports whether the id was there, so one call both collapses an open digest and
    // tells that a closed one must be added. Keeping ids rather than rows lets the choice survive
    // rebuilds.
    if (!m_expandedDigests.remove(digest->id))
        m_expandedDigests.insert(digest->id);
    forgetCard(row);
    Q_EMIT dataChanged(index(row), index(row), {CardRole});
}

void EmailOverviewRowsModel::toggleSources(int row)
{
    const ReviewArchiveRecord *review = reviewAt(row);
    if (!review)
        return;
    // Until the user has chosen, the rule receives nullopt and decides by itself. Storing the
    // opposite of its answer makes the first press flip what is on screen, whatever the default
    // was.
    const auto chosen = m_sourcesShown.constFind(review->id);
    const bool showing = InboxReviewArchiveCard::isShowingSources(
        *review, chosen == m_sourcesShown.constEnd() ? std::nullopt : std::optional(*chosen));
    m_sourcesShown.insert(review->id, !showing);
    forgetCard(row);
    Q_EMIT dataChanged(index(row), index(row), {CardRole});
}

// Defines the order of the page and the key of each row. Keys must be stable between rebuilds,
// since applyRows recognises rows by them, and record rows must have the form section, dot, id,
// which actionStateChanged takes apart again.
QList<EmailOverviewRowsModel::Row> EmailOverviewRowsModel::buildRows() const
{
    QList<Row> rows;
    rows.append({Kind::header, u"header"_s, {}});
    if (!m_model)
        return rows;
    const InboxOverviewProjection &overview = m_model->overview();
    if (m_model->isShowingCachedOverview())
        rows.append({Kind::savedCopy, u"savedCopy"_s, {}});
    if (m_model->cacheErrorMessage())
        rows.append({Kind::cacheError, u"cacheError"_s, {}});
    if (EmailZoomableInboxView::showsAnalysisPaused(overview))
        rows.append({Kind::analysisPaused, u"analysisPaused"_s, {}});
    if (m_model->errorMessage())
        rows.append({Kind::error, u"error"_s, {}});

    // Adds a title, the record rows and, if the section has a continuation, a row to load more. An
    // empty section disappears altogether unless alwaysShown is set. A null id skips its record,
    // but the stored index still counts it: with needsYou holding a resolved "a" and an open "b",
    // the only record row is "needsYou.b" with index 1.
    const auto pagedSection = [&](const QString &section, Kind cardKind, qsizetype count, bool alwaysShown,
                                  const std::function<QString(int)> &idAt) {
        if (!alwaysShown && count == 0)
            return;
        rows.append({Kind::sectionTitle, section + u".title"_s, section});
        if (section == u"needsYou" && m_model->lastResolvedObligation())
            rows.append({Kind::lastResolved, u"needsYou.lastResolved"_s, section});
        for (int i = 0; i < count; ++i) {
            const QString id = idAt(i);
            if (id.isNull())
                continue;
            rows.append({cardKind, section + u'.' + id, section, i});
        }
        if (continuationOf(overview.continuation, section))
            rows.append({Kind::loadMore, section + u".more"_s, section});
    };
    pagedSection(u"security"_s, Kind::analysis, overview.security.size(), false,
                 [&](int i) { return overview.security.at(i).id; });
    pagedSection(u"routingConflicts"_s, Kind::analysis, overview.routingConflicts.size(), false,
                 [&](int i) { return overview.routingConflicts.at(i).id; });
    // Resolved requests are not listed; the last one marked done has its own row.
    pagedSection(u"needsYou"_s, Kind::obligation, overview.needsYou.size(), true, [&](int i) {
        const MailObligationRecord &record = overview.needsYou.at(i);
        return record.status == MailObligationStatus::resolved ? QString() : record.id;
    });
    pagedSection(u"summaries"_s, Kind::digest, overview.summaries.size(), true,
                 [&](int i) { return overview.summaries.at(i).id; });

    // History does not go through pagedSection, because its title depends on there being records
    // while its error and its further pages are shown even without any.
    const EmailReviewArchiveViewModel *reviews = m_model->reviews();
    if (!reviews->records().isEmpty())
        rows.append({Kind::historyTitle, u"history.title"_s, u"history"_s});
    for (int i = 0; i < reviews->records().size(); ++i)
        rows.append({Kind::review, u"history."_s + reviews->records().at(i).id, u"history"_s, i});
    if (reviews->historyError())
        rows.append({Kind::historyError, u"history.error"_s, u"history"_s});
    if (reviews->nextCursor())
        rows.append({Kind::historyMore, u"history.more"_s, u"history"_s});

    pagedSection(u"handledByZovo"_s, Kind::work, overview.handledByZovo.size(), true,
                 [&](int i) { return overview.handledByZovo.at(i).eventId; });
    // Waiting for hasLoaded keeps the all-clear from showing before the first load has finished.
    if (m_model->hasLoaded() && EmailZoomableInboxView::isCheckpointClear(overview, m_model->errorMessage()))
        rows.append({Kind::checkpointClear, u"checkpointClear"_s, {}});
    return rows;
}

// Queues at most one rebuild for a burst of signals. The flag is tested again on arrival because a
// direct refresh may have run in the meantime and cleared it, leaving nothing to do.
void EmailOverviewRowsModel::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_refreshQueued)
                refresh();
        },
        Qt::QueuedConnection);
}

// The order matters. The flag goes first, so that data() keeps cards again when views ask during
// the row signals, and so that a change arriving meanwhile can queue another rebuild. The action
// state is taken before the cards are compared, which makes it the baseline for the next
// actionStateChanged. Forms are pruned last, once the rows are up to date.
void EmailOverviewRowsModel::refresh()
{
    m_refreshQueued = false;
    m_actions = currentActionState();
    applyRows(buildRows());
    pruneForms();
}

EmailOverviewRowsModel::ActionState EmailOverviewRowsModel::currentActionState() const
{
    if (!m_model)
        return {};
    const EmailReviewArchiveViewModel *reviews = m_model->reviews();
    // The values are matched to the fields of ActionState by position, so their order must follow
    // the declaration.
    return {m_model->obligationActionsInFlight(),
            m_model->obligationActionErrors(),
            m_model->workActionsInFlight(),
            m_model->workActionErrors(),
            reviews->inFlight(),
            reviews->errors()};
}

// Finds which records' action state differs from the last known one and redraws only their rows.
// The rows themselves stay as they are; a card that comes out equal is kept without telling the
// views.
void EmailOverviewRowsModel::actionStateChanged()
{
    // Rows that wait for a rebuild may no longer match the records: the rebuild runs now instead,
    // and tells the action's row with the rest.
    if (m_refreshQueued || !m_model) {
        refresh();
        return;
    }
    ActionState now = currentActionState();
    QSet<QString> obligations = changedKeys(m_actions.obligationsInFlight, now.obligationsInFlight);
    obligations.unite(changedKeys(m_actions.obligationErrors, now.obligationErrors));
    QSet<QString> work = changedKeys(m_actions.workInFlight, now.workInFlight);
    work.unite(changedKeys(m_actions.workErrors, now.workErrors));
    // Reviews in flight are a set, so the difference is taken both ways: from {a, b} to {b, c} it
    // is {a, c}, the one that finished and the one that started.
    QSet<QString> reviews =
        (m_actions.reviewsInFlight - now.reviewsInFlight) | (now.reviewsInFlight - m_actions.reviewsInFlight);
    reviews.unite(changedKeys(m_actions.reviewErrors, now.reviewErrors));
    // Stored before the early return and before any signal, so a nested call compares with the
    // newest state and does not report the same change twice.
    m_actions = std::move(now);
    if (obligations.isEmpty() && work.isEmpty() && reviews.isEmpty())
        return;
    const std::optional<MailObligationRecord> &lastResolved = m_model->lastResolvedObligation();
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows.at(i);
        // A row whose card no view has taken has nothing to take back.
        if (!row.card)
            continue;
        // Cuts the section and its dot off the key: "needsYou.r7" with the 8-letter section leaves
        // "r7". For rows without a record the remainder means nothing, and the switch does not use
        // it.
        const QStringView id = QStringView(row.key).mid(row.section.size() + 1);
        bool touched = false;
        switch (row.kind) {
        case Kind::obligation: touched = obligations.contains(id.toString()); break;
        // This key ends in a fixed word, so the id has to come from the record itself.
        case Kind::lastResolved: touched = lastResolved && obligations.contains(lastResolved->id); break;
        case Kind::work: touched = work.contains(id.toString()); break;
        // A digest's action is filed under its archive key, not its id. A review below can be
        // touched under two names, its id and its undo key.
        case Kind::digest:
            if (const InboxDigestRecord *digest = digestAt(i))
                touched = reviews.contains(EmailReviewArchiveViewModel::archiveKey(*digest));
            break;
        case Kind::review:
            if (const ReviewArchiveRecord *review = reviewAt(i))
                touched =
                    reviews.contains(review->id) || reviews.contains(EmailReviewArchiveViewModel::undoKey(*review));
            break;
        default: break;
        }
        if (!touched)
            continue;
        QVariantMap card = cardFor(row);
        // The comparison must come before keepCard, which overwrites the held card; the signal
        // must come after it, so that views asking again receive the new one.
        const bool same = card == *row.card;
        keepCard(row, std::move(card));
        if (!same)
            Q_EMIT dataChanged(index(i), index(i), {CardRole});
    }
}

// Stores the card together with a copy of the record it was drawn from, for the two kinds of row
// that drawnObligationAt and drawnWorkAt serve. A copy is needed because the model's lists may
// change while the card is still on screen.
void EmailOverviewRowsModel::keepCard(const Row &row, QVariantMap card) const
{
    row.card = std::move(card);
    if (!m_model)
        return;
    // A card drawn the same as before still stands for the newest record: only what it shows
    // counts, so a press is refused only when the user saw something else.
    const InboxOverviewProjection &overview = m_model->overview();
    if (row.kind == Kind::obligation) {
        const MailObligationRecord *record =
            recordOf(overview.needsYou, row,
                     [](const MailObligationRecord &obligation) -> const QString & { return obligation.id; });
        // Cleared when the record is gone, so that a former one is not left standing beside the
        // new card.
        row.drawnObligation = record ? std::optional(*record) : std::nullopt;
    } else if (row.kind == Kind::work) {
        const InboxWorkEventRecord *record =
            recordOf(overview.handledByZovo, row,
                     [](const InboxWorkEventRecord &event) -> const QString & { return event.eventId; });
        row.drawnWork = record ? std::optional(*record) : std::nullopt;
    }
}

// Gives the record as the user sees it, which may be older than the model's. If revision 3 was
// drawn and the model already holds 4 with a rebuild still queued, this returns 3, while
// obligationAt looks in the current list. Without a card nothing has been drawn, so the current
// record serves.
std::optional<MailObligationRecord> EmailOverviewRowsModel::drawnObligationAt(int row) const
{
    if (kindAt(row) != Kind::obligation || row >= m_rows.size())
        return std::nullopt;
    if (m_rows.at(row).card)
        return m_rows.at(row).drawnObligation;
    const MailObligationRecord *record = obligationAt(row);
    return record ? std::optional(*record) : std::nullopt;
}

std::optional<InboxWorkEventRecord> EmailOverviewRowsModel::drawnWorkAt(int row) const
{
    if (kindAt(row) != Kind::work || row >= m_rows.size())
        return std::nullopt;
    if (m_rows.at(row).card)
        return m_rows.at(row).drawnWork;
    const InboxWorkEventRecord *record = workAt(row);
    return record ? std::optional(*record) : std::nullopt;
}

// Only the card is dropped. The drawn record may stay behind, but it is not consulted while the
// card is missing.
void EmailOverviewRowsModel::forgetCard(int row)
{
    if (row >= 0 && row < m_rows.size())
        m_rows.at(row).card.reset();
}

// Changes the list in place when the remaining rows keep their order, so views hold on to their
// items; otherwise it resets. After a reset the new rows carry no cards, and views ask for them
// again.
void EmailOverviewRowsModel::applyRows(QList<Row> rows)
{
    QHash<QString, int> newPlaces;
    newPlaces.reserve(rows.size());
    // A repeated key overwrites its earlier place, which leaves the map smaller than the list.
    // keepsOrder detects duplicates by that difference.
    for (int i = 0; i < rows.size(); ++i)
        newPlaces.insert(rows.at(i).key, i);
    if (!keepsOrder(newPlaces, rows.size())) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    // Rows that stay keep their order: remove the gone ones, insert the new ones, then refresh all.
    removeRowsNotIn(newPlaces);
    insertNewRows(rows);
    announceChangedCards();
}

// Checks that the old rows which remain have rising places in the new list. Old a, b, c against
// new a, c, b gives places 0, 2, 1; the 1 after the 2 makes it false. Rows that are about to go
// are passed over.
bool EmailOverviewRowsModel::keepsOrder(const QHash<QString, int> &newPlaces, qsizetype newCount) const
{
    // Records may repeat an id across pages; such a page is laid out afresh.
    if (newPlaces.size() != newCount)
        return false;
    int last = -1;
    for (const Row &row : m_rows) {
        const auto place = newPlaces.constFind(row.key);
        if (place == newPlaces.cend())
            continue;
        if (*place <= last)
            return false;
        last = *place;
    }
    return true;
}

void EmailOverviewRowsModel::removeRowsNotIn(const QHash<QString, int> &newPlaces)
{
    // Walks from the end so that a removal does not shift the rows still to be looked at, and
    // takes neighbours in one step. With a, x, y, b and only a and b staying, it finds y at 2,
    // reaches back to x at 1, removes 1 to 2 and goes on at 0.
    for (int i = static_cast<int>(m_rows.size()) - 1; i >= 0;) {
        if (newPlaces.contains(m_rows.at(i).key)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !newPlaces.contains(m_rows.at(first - 1).key))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }
}

// Relies on the gone rows having been removed and the rest being in order. All rows before j
// already match the new list, so a mismatch at j can only mean new rows. With a, b held and a, x,
// y, b wanted, the search from 1 stops at 3, inserts rows 1 to 2 and continues with b.
void EmailOverviewRowsModel::insertNewRows(const QList<Row> &rows)
{
    for (int j = 0; j < rows.size();) {
        if (j < m_rows.size() && m_rows.at(j).key == rows.at(j).key) {
            // A kept row keeps the card it handed out, to be compared afterwards; a row that
            // changed kind is told so in any case.
            Row &kept = m_rows[j];
            if (kept.kind != rows.at(j).kind || kept.section != rows.at(j).section) {
                kept = rows.at(j);
                kept.card.reset();
                Q_EMIT dataChanged(index(j), index(j));
            } else {
                // The record may have moved within its list although the row is the same, so the
                // index is brought up to date before announceChangedCards works out the cards.
                kept.index = rows.at(j).index;
            }
            ++j;
            continue;
        }
        int end = j;
        // Once j is past the last held row there is nothing to meet, so the run extends to the end
        // of the new list.
        while (end < rows.size() && !(j < m_rows.size() && m_rows.at(j).key == rows.at(end).key))
            ++end;
        beginInsertRows({}, j, end - 1);
        for (int k = j; k < end; ++k)
            m_rows.insert(k, rows.at(k));
        endInsertRows();
        j = end;
    }
}

// Compares each held card with a fresh one and joins neighbouring changes into one signal. If rows
// 2, 3 and 4 differ and 5 does not, flush(5) announces 2 to 4; its argument is the row after the
// last changed one.
void EmailOverviewRowsModel::announceChangedCards()
{
    // A row whose views have its card is told of a change only when the card differs; one that
    // was never asked for has nothing to take back.
    int first = -1;
    const auto flush = [this, &first](int end) {
        if (first >= 0)
            Q_EMIT dataChanged(index(first), index(end - 1), {CardRole});
        first = -1;
    };
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows.at(i);
        bool changed = false;
        if (row.card) {
            QVariantMap card = cardFor(row);
            changed = card != *row.card;
            // Kept even when equal, because this also moves the drawn record on to the newest one.
            // It happens before the flush, so views reading during the signal find the new cards.
            keepCard(row, std::move(card));
        }
        if (changed && first < 0)
            first = i;
        else if (!changed)
            flush(i);
    }
    // Announces a run that reaches the last row, which no unchanged row has closed.
    flush(static_cast<int>(m_rows.size()));
}

// Creates the form on first use and returns the same one afterwards, so what was entered outlives
// rebuilds while id and revision stay the same. The obligation must have a responseRequest, as it
// is read without a test. This model is the form's parent and therefore owns it.
InboxObligationResponseFormState *EmailOverviewRowsModel::formFor(const MailObligationRecord &obligation) const
{
    const QString key = formKey(obligation);
    if (InboxObligationResponseFormState *form = m_forms.value(key))
        return form;
    auto *form =
        new InboxObligationResponseFormState(*obligation.responseRequest, const_cast<EmailOverviewRowsModel *>(this));
    const QPointer<EmailOverviewRowsModel> self(const_cast<EmailOverviewRowsModel *>(this));
    // The handler runs long after this call, so it holds its own copy of the record rather than
    // the reference passed in. The answer thus goes out with the revision the form was made for.
    const MailObligationRecord record = obligation;
    connect(form, &InboxObligationResponseFormState::submitted, this, [self, record](const ObligationResponse &answer) {
        if (self)
            Q_EMIT self->responseSubmitted(record, answer);
    });
    m_forms.insert(key, form);
    return form;
}

// Lets go of forms whose id and revision are no longer in needsYou; without a model that is all of
// them.
void EmailOverviewRowsModel::pruneForms()
{
    if (m_forms.isEmpty())
        return;
    QSet<QString> shown;
    if (m_model) {
        for (const MailObligationRecord &obligation : m_model->overview().needsYou)
            shown.insert(formKey(obligation));
    }
    for (auto it = m_forms.begin(); it != m_forms.end();) {
        if (shown.contains(it.key())) {
            ++it;
            continue;
        }
        // Deletion waits for the event loop, since a form may still be in the middle of its own
        // submitted signal when the rebuild comes.
        it.value()->deleteLater();
        it = m_forms.erase(it);
    }
}

} // namespace halvic
