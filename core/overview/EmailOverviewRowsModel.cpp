#include "EmailOverviewRowsModel.h"

#include "EmailReviewArchiveViewModel.h"
#include "EmailZoomableInboxViewModel.h"
#include "EmailOverviewScreenRules.h"
#include "InboxDigestCardRules.h"
#include "InboxObligationCardRules.h"
#include "InboxObligationResponseFormState.h"
#include "InboxOverviewDateText.h"
#include "InboxReviewArchiveCardRules.h"
#include "InboxWorkCardActionAvailability.h"
#include "InboxWorkCardRules.h"

#include "cloud/inbox-records/InboxRecordSupport.h"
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

QString formKey(const MailObligationRecord &obligation)
{
    return obligation.id + u':' + QString::number(obligation.revision);
}

QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

QVariantList factRows(const QList<MailAnalysisFactRecord> &facts, const std::function<QVariantMap(const MailAnalysisFactRecord &)> &source)
{
    QVariantList rows;
    for (const MailAnalysisFactRecord &fact : facts) {
        QVariantMap row = source(fact);
        row.insert(u"id"_s, fact.id());
        row.insert(u"text"_s, fact.text);
        rows.append(row);
    }
    return rows;
}

/// The keys present in only one of the maps, or with another value.
template <typename Value>
QSet<QString> changedKeys(const QMap<QString, Value> &before, const QMap<QString, Value> &after)
{
    QSet<QString> keys;
    if (before == after)
        return keys;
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

QVariantMap proposalRow(const QString &label, const QString &value)
{
    return {{u"label"_s, label}, {u"value"_s, value}};
}

} // namespace

EmailOverviewRowsModel::EmailOverviewRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

EmailOverviewRowsModel::~EmailOverviewRowsModel() = default;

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
    const QList<QMetaMethod> unshown{
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::obligationActionKeysChanged),
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::obligationResponseInputsChanged),
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::obligationActionTokensChanged),
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::obligationProgressChanged),
        QMetaMethod::fromSignal(&EmailZoomableInboxViewModel::workActionIdempotencyKeysChanged),
        QMetaMethod::fromSignal(&EmailReviewArchiveViewModel::mutationKeysChanged),
    };
    const QMetaMethod rebuild = metaObject()->method(metaObject()->indexOfMethod("scheduleRefresh()"));
    const QMetaMethod update = metaObject()->method(metaObject()->indexOfMethod("actionStateChanged()"));
    // Every other change the models announce may change what a row shows. One action sends
    // several such signals in a row, so they are gathered into a single rebuild.
    const auto follow = [&](QObject *source) {
        if (!source)
            return;
        const QMetaObject *meta = source->metaObject();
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
        m_connections.append(
            connect(workspace, &EmailWorkspaceViewModel::cachedConnectionsChanged, this, &EmailOverviewRowsModel::scheduleRefresh));
    refresh();
}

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
        if (!row.card)
            keepCard(row, cardFor(row));
        return *row.card;
    }
    default: return {};
    }
}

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

const MailAnalysisRecord *EmailOverviewRowsModel::analysisAt(int row) const
{
    if (!m_model || kindAt(row) != Kind::analysis || row >= m_rows.size())
        return nullptr;
    const Row &r = m_rows.at(row);
    return recordOf(r.section == u"security" ? m_model->overview().security : m_model->overview().routingConflicts, r,
                    [](const MailAnalysisRecord &record) -> const QString & { return record.id; });
}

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
    const auto chosen = m_sourcesShown.constFind(review->id);
    const bool showing = InboxReviewArchiveCard::isShowingSources(
        *review, chosen == m_sourcesShown.constEnd() ? std::nullopt : std::optional(*chosen));
    m_sourcesShown.insert(review->id, !showing);
    forgetCard(row);
    Q_EMIT dataChanged(index(row), index(row), {CardRole});
}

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
    if (m_model->hasLoaded() && EmailZoomableInboxView::isCheckpointClear(overview, m_model->errorMessage()))
        rows.append({Kind::checkpointClear, u"checkpointClear"_s, {}});
    return rows;
}

void EmailOverviewRowsModel::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        if (m_refreshQueued)
            refresh();
    }, Qt::QueuedConnection);
}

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
    return {m_model->obligationActionsInFlight(), m_model->obligationActionErrors(), m_model->workActionsInFlight(),
            m_model->workActionErrors(), reviews->inFlight(), reviews->errors()};
}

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
    QSet<QString> reviews = (m_actions.reviewsInFlight - now.reviewsInFlight) | (now.reviewsInFlight - m_actions.reviewsInFlight);
    reviews.unite(changedKeys(m_actions.reviewErrors, now.reviewErrors));
    m_actions = std::move(now);
    if (obligations.isEmpty() && work.isEmpty() && reviews.isEmpty())
        return;
    const std::optional<MailObligationRecord> &lastResolved = m_model->lastResolvedObligation();
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows.at(i);
        // A row whose card no view has taken has nothing to take back.
        if (!row.card)
            continue;
        const QStringView id = QStringView(row.key).mid(row.section.size() + 1);
        bool touched = false;
        switch (row.kind) {
        case Kind::obligation: touched = obligations.contains(id.toString()); break;
        case Kind::lastResolved: touched = lastResolved && obligations.contains(lastResolved->id); break;
        case Kind::work: touched = work.contains(id.toString()); break;
        case Kind::digest:
            if (const InboxDigestRecord *digest = digestAt(i))
                touched = reviews.contains(EmailReviewArchiveViewModel::archiveKey(*digest));
            break;
        case Kind::review:
            if (const ReviewArchiveRecord *review = reviewAt(i))
                touched = reviews.contains(review->id) || reviews.contains(EmailReviewArchiveViewModel::undoKey(*review));
            break;
        default: break;
        }
        if (!touched)
            continue;
        QVariantMap card = cardFor(row);
        const bool same = card == *row.card;
        keepCard(row, std::move(card));
        if (!same)
            Q_EMIT dataChanged(index(i), index(i), {CardRole});
    }
}

void EmailOverviewRowsModel::keepCard(const Row &row, QVariantMap card) const
{
    row.card = std::move(card);
    if (!m_model)
        return;
    // A card drawn the same as before still stands for the newest record: only what it shows
    // counts, so a press is refused only when the user saw something else.
    const InboxOverviewProjection &overview = m_model->overview();
    if (row.kind == Kind::obligation) {
        const MailObligationRecord *record = recordOf(
            overview.needsYou, row, [](const MailObligationRecord &obligation) -> const QString & { return obligation.id; });
        row.drawnObligation = record ? std::optional(*record) : std::nullopt;
    } else if (row.kind == Kind::work) {
        const InboxWorkEventRecord *record = recordOf(
            overview.handledByZovo, row, [](const InboxWorkEventRecord &event) -> const QString & { return event.eventId; });
        row.drawnWork = record ? std::optional(*record) : std::nullopt;
    }
}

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

void EmailOverviewRowsModel::forgetCard(int row)
{
    if (row >= 0 && row < m_rows.size())
        m_rows.at(row).card.reset();
}

template <typename Record, typename IdOf>
const Record *EmailOverviewRowsModel::recordOf(const QList<Record> &list, const Row &row, IdOf idOf)
{
    // A card row's key is its section and its record's id. The record is looked for by that id
    // when the list changed since the last rebuild and the row's place no longer holds it.
    const auto shows = [&row, &idOf](const Record &record) {
        const QString &id = idOf(record);
        return row.key.size() == row.section.size() + 1 + id.size() && row.key.endsWith(id);
    };
    if (row.index >= 0 && row.index < list.size() && shows(list.at(row.index)))
        return &list.at(row.index);
    for (const Record &record : list) {
        if (shows(record))
            return &record;
    }
    return nullptr;
}

void EmailOverviewRowsModel::applyRows(QList<Row> rows)
{
    QHash<QString, int> newPlaces;
    newPlaces.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        newPlaces.insert(rows.at(i).key, i);
    // Records may repeat an id across pages; such a page is laid out afresh.
    bool ordered = newPlaces.size() == rows.size();
    QStringList kept;
    for (const Row &row : std::as_const(m_rows)) {
        if (newPlaces.contains(row.key))
            kept.append(row.key);
    }
    int last = -1;
    for (const QString &key : std::as_const(kept)) {
        const int place = newPlaces.value(key);
        ordered = ordered && place > last;
        last = place;
    }
    if (!ordered) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    // Rows that stay keep their order: remove the gone ones, insert the new ones, then refresh all.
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
    // What is left is the new order without the new rows; each run of new rows goes in at its place.
    for (int j = 0; j < rows.size();) {
        if (j < m_rows.size() && m_rows.at(j).key == rows.at(j).key) {
            // A kept row keeps the card it handed out, to be compared below; a row that changed
            // kind is told so in any case.
            Row &kept = m_rows[j];
            if (kept.kind != rows.at(j).kind || kept.section != rows.at(j).section) {
                kept = rows.at(j);
                kept.card.reset();
                Q_EMIT dataChanged(index(j), index(j));
            } else {
                kept.index = rows.at(j).index;
            }
            ++j;
            continue;
        }
        int end = j;
        while (end < rows.size() && !(j < m_rows.size() && m_rows.at(j).key == rows.at(end).key))
            ++end;
        beginInsertRows({}, j, end - 1);
        for (int k = j; k < end; ++k)
            m_rows.insert(k, rows.at(k));
        endInsertRows();
        j = end;
    }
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
            keepCard(row, std::move(card));
        }
        if (changed && first < 0)
            first = i;
        else if (!changed)
            flush(i);
    }
    flush(static_cast<int>(m_rows.size()));
}

InboxObligationResponseFormState *EmailOverviewRowsModel::formFor(const MailObligationRecord &obligation) const
{
    const QString key = formKey(obligation);
    if (InboxObligationResponseFormState *form = m_forms.value(key))
        return form;
    auto *form = new InboxObligationResponseFormState(*obligation.responseRequest,
                                                      const_cast<EmailOverviewRowsModel *>(this));
    const QPointer<EmailOverviewRowsModel> self(const_cast<EmailOverviewRowsModel *>(this));
    const MailObligationRecord record = obligation;
    connect(form, &InboxObligationResponseFormState::submitted, this, [self, record](const ObligationResponse &answer) {
        if (self)
            Q_EMIT self->responseSubmitted(record, answer);
    });
    m_forms.insert(key, form);
    return form;
}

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
        it.value()->deleteLater();
        it = m_forms.erase(it);
    }
}

QVariantMap EmailOverviewRowsModel::cardFor(const Row &row) const
{
    if (!m_model)
        return row.kind == Kind::header ? headerCard() : QVariantMap();
    const InboxOverviewProjection &overview = m_model->overview();
    const EmailReviewArchiveViewModel *reviews = m_model->reviews();
    switch (row.kind) {
    case Kind::header: return headerCard();
    case Kind::savedCopy: {
        QVariantMap card{{u"hasLastRefresh"_s, m_model->lastRefreshAt().has_value()}};
        if (m_model->lastRefreshAt())
            card.insert(u"lastRefreshText"_s,
                        QString(u"Last refreshed "_s
                                + InboxOverviewDateText::abbreviatedDateShortTime(*m_model->lastRefreshAt(), m_locale, m_zone)));
        return card;
    }
    case Kind::cacheError:
        return {{u"message"_s, QString(u"Saved Overview unavailable: "_s + m_model->cacheErrorMessage().value_or(QString()))}};
    case Kind::analysisPaused:
        return {{u"message"_s, overview.analysisAccess ? overview.analysisAccess->message : QString()}};
    case Kind::error: return {{u"message"_s, m_model->errorMessage().value_or(QString())}};
    case Kind::sectionTitle: return titleCard(row.section);
    case Kind::analysis: {
        const MailAnalysisRecord *record =
            recordOf(row.section == u"security" ? overview.security : overview.routingConflicts, row,
                     [](const MailAnalysisRecord &analysis) -> const QString & { return analysis.id; });
        return record ? analysisCard(*record, row.section) : QVariantMap();
    }
    case Kind::loadMore: return loadMoreCard(row.section);
    case Kind::lastResolved: return lastResolvedCard();
    case Kind::obligation:
        if (const MailObligationRecord *record = recordOf(
                overview.needsYou, row, [](const MailObligationRecord &obligation) -> const QString & { return obligation.id; }))
            return obligationCard(*record);
        return {};
    case Kind::digest:
        if (const InboxDigestRecord *record =
                recordOf(overview.summaries, row, [](const InboxDigestRecord &digest) -> const QString & { return digest.id; }))
            return digestCard(*record);
        return {};
    case Kind::historyTitle: return {{u"title"_s, u"Reviewed summaries"_s}};
    case Kind::review:
        if (const ReviewArchiveRecord *record = recordOf(reviews->records(), row,
                                                         [](const ReviewArchiveRecord &review) -> const QString & { return review.id; }))
            return reviewCard(*record);
        return {};
    case Kind::historyError: return {{u"message"_s, QString(u"Review history: "_s + reviews->historyError().value_or(QString()))}};
    case Kind::historyMore: return {{u"enabled"_s, !reviews->isLoading()}};
    case Kind::work:
        if (const InboxWorkEventRecord *record = recordOf(
                overview.handledByZovo, row, [](const InboxWorkEventRecord &event) -> const QString & { return event.eventId; }))
            return workCard(*record);
        return {};
    case Kind::checkpointClear: return {};
    }
    return {};
}

QVariantMap EmailOverviewRowsModel::headerCard() const
{
    if (!m_model)
        return {{u"checkpointLine"_s, EmailZoomableInboxView::checkpointSummary(std::nullopt, m_locale, m_zone)}};
    const InboxOverviewProjection &overview = m_model->overview();
    const InboxCoverageRecord &coverage = overview.coverage;
    const bool locked = m_model->isMutating() || m_model->isShowingCachedOverview();
    QVariantMap card{
        {u"checkpointLine"_s, EmailZoomableInboxView::checkpointSummary(overview.checkpoint, m_locale, m_zone)},
        {u"isLoading"_s, m_model->isLoading()},
        {u"assessed"_s, coverage.assessed},
        {u"processing"_s, coverage.processing},
        {u"failed"_s, coverage.failed},
        {u"newlyArrived"_s, coverage.newlyArrived},
        {u"total"_s, coverage.total},
        {u"coverageLabel"_s, u"Coverage: %1 assessed, %2 processing, %3 failed, %4 new, %5 total"_s.arg(coverage.assessed)
                                 .arg(coverage.processing)
                                 .arg(coverage.failed)
                                 .arg(coverage.newlyArrived)
                                 .arg(coverage.total)},
        {u"showsNewMail"_s, coverage.newlyArrived > 0},
        {u"newMailEnabled"_s, !locked},
        {u"hasStatus"_s, m_model->statusMessage().has_value()},
        {u"statusMessage"_s, m_model->statusMessage().value_or(QString())},
    };
    if (!overview.checkpoint) {
        card.insert(u"checkpointAction"_s, QString());
    } else if (overview.checkpoint->state == InboxCheckpointState::completed) {
        card.insert(u"checkpointAction"_s, u"start"_s);
        card.insert(u"checkpointEnabled"_s, !locked);
    } else {
        card.insert(u"checkpointAction"_s, u"complete"_s);
        card.insert(u"checkpointEnabled"_s, !locked && coverage.processing <= 0);
        card.insert(u"checkpointHelp"_s, coverage.processing > 0
                                             ? u"Wait for processing to finish or open Mail to review directly."_s
                                             : u"Mark this stable review set complete."_s);
    }
    return card;
}

QVariantMap EmailOverviewRowsModel::titleCard(const QString &section) const
{
    const InboxOverviewProjection &overview = m_model->overview();
    if (section == u"security")
        return {{u"title"_s, u"Security"_s}, {u"hasCount"_s, false}};
    if (section == u"routingConflicts")
        return {{u"title"_s, u"Routing conflicts"_s}, {u"hasCount"_s, false}};
    if (section == u"needsYou") {
        const auto listed = std::count_if(overview.needsYou.cbegin(), overview.needsYou.cend(),
                                          [](const MailObligationRecord &r) { return r.status != MailObligationStatus::resolved; });
        return {{u"title"_s, u"Needs you"_s}, {u"hasCount"_s, true}, {u"count"_s, QString::number(listed)}};
    }
    if (section == u"summaries") {
        qsizetype messages = 0;
        for (const InboxDigestRecord &digest : overview.summaries)
            messages += digest.messageIds.size();
        return {{u"title"_s, u"Summaries"_s}, {u"hasCount"_s, true}, {u"count"_s, InboxDigestCard::messageCountText(messages)}};
    }
    return {{u"title"_s, u"Handled by Zovo"_s},
            {u"hasCount"_s, true},
            {u"count"_s, QString::number(overview.handledByZovo.size())}};
}

QVariantMap EmailOverviewRowsModel::loadMoreCard(const QString &section) const
{
    const std::optional<InboxOverviewSection> &loading = m_model->loadingContinuation();
    return {{u"isLoading"_s, loading && toRaw(*loading) == section},
            {u"enabled"_s, !loading && !m_model->isShowingCachedOverview()}};
}

QVariantMap EmailOverviewRowsModel::analysisCard(const MailAnalysisRecord &analysis, const QString &section) const
{
    const bool security = section == u"security";
    return {
        {u"id"_s, analysis.id},
        {u"headline"_s, analysis.headline},
        {u"summary"_s, analysis.summary},
        {u"statusLabel"_s, security ? u"Review safely"_s : u"Conflict"_s},
        {u"tone"_s, security ? u"warning"_s : u"danger"_s},
        {u"facts"_s, factRows(analysis.facts, [](const MailAnalysisFactRecord &fact) {
             const qsizetype count = fact.sourceMessageIds.size();
             return QVariantMap{{u"hasSource"_s, count > 0},
                                {u"sourceTitle"_s, count == 1 ? u"Source"_s : u"%1 sources"_s.arg(count)},
                                {u"sourceMessageId"_s, count > 0 ? fact.sourceMessageIds.first() : QString()}};
         })},
        {u"ownerLabel"_s, analysis.owningBotLabel.value_or(QString())},
    };
}

QVariantMap EmailOverviewRowsModel::obligationCard(const MailObligationRecord &obligation) const
{
    const bool completing = m_model->obligationActionsInFlight().contains(obligation.id);
    const bool readOnly = m_model->isShowingCachedOverview();
    const auto error = m_model->obligationActionErrors().constFind(obligation.id);
    const bool hasError = error != m_model->obligationActionErrors().constEnd();
    QVariantMap card{
        {u"id"_s, obligation.id},
        {u"title"_s, obligation.title},
        {u"detail"_s, obligation.detail},
        {u"showsSourceLine"_s, InboxObligationCard::showsSourceLine(obligation)},
        {u"sourceStatusText"_s, InboxObligationCard::sourceStatusText(obligation)},
        {u"canOpenSource"_s, InboxObligationCard::canOpenSource(obligation)},
        {u"showsCompletionNote"_s, !obligation.allowsCompletionChange()},
        {u"isCompleting"_s, completing},
        {u"markDoneEnabled"_s, !completing && !readOnly && obligation.allowsCompletionChange()},
        {u"hasError"_s, hasError},
        {u"error"_s, hasError ? *error : QString()},
        {u"hasAnswer"_s, obligation.latestResponse.has_value()},
        {u"showsForm"_s, InboxObligationCard::showsResponseForm(obligation)},
        {u"formEnabled"_s, !completing && !readOnly && InboxObligationCard::acceptsAnswers(obligation)},
        {u"formBlockedText"_s, InboxObligationCard::responseBlockedText(obligation)},
    };
    if (obligation.latestResponse) {
        card.insert(u"answerTitle"_s, QString(u"Answer to "_s + obligation.latestResponse->title));
        card.insert(u"answerPrompt"_s, obligation.latestResponse->request.prompt);
        card.insert(u"answerLines"_s, obligation.latestResponse->displayLines());
    }
    if (InboxObligationCard::showsResponseForm(obligation))
        card.insert(u"form"_s, QVariant::fromValue(static_cast<QObject *>(formFor(obligation))));
    return card;
}

QVariantMap EmailOverviewRowsModel::lastResolvedCard() const
{
    const std::optional<MailObligationRecord> &last = m_model->lastResolvedObligation();
    if (!last)
        return {};
    const bool answered = last->latestResponse.has_value();
    const auto error = m_model->obligationActionErrors().constFind(last->id);
    const bool hasError = error != m_model->obligationActionErrors().constEnd();
    return {
        {u"statusText"_s, QString((answered ? u"Answer queued for Router"_s : u"Marked done"_s) + u": "_s + last->title)},
        {u"buttonTitle"_s, answered ? u"Reopen request"_s : u"Undo"_s},
        {u"isAnswered"_s, answered},
        {u"enabled"_s, !m_model->obligationActionsInFlight().contains(last->id) && !m_model->isShowingCachedOverview()},
        {u"hasError"_s, hasError},
        {u"error"_s, hasError ? *error : QString()},
    };
}

QVariantMap EmailOverviewRowsModel::digestCard(const InboxDigestRecord &digest) const
{
    const EmailReviewArchiveViewModel *reviews = m_model->reviews();
    const QString archiveKey = EmailReviewArchiveViewModel::archiveKey(digest);
    const auto error = reviews->errors().constFind(archiveKey);
    const bool hasError = error != reviews->errors().constEnd();
    QVariantList entries;
    for (const InboxDigestEntryRecord &entry : digest.entries) {
        entries.append(QVariantMap{{u"emailId"_s, entry.emailId},
                                   {u"headline"_s, entry.headline},
                                   {u"summary"_s, entry.summary},
                                   {u"sourceMessageId"_s, InboxDigestCard::entrySourceMessageId(entry)}});
    }
    return {
        {u"id"_s, digest.id},
        {u"title"_s, InboxDigestCard::title(digest)},
        {u"countText"_s, InboxDigestCard::messageCountText(digest.messageIds.size())},
        {u"synthesis"_s, digest.synthesis},
        {u"isExpanded"_s, m_expandedDigests.contains(digest.id)},
        {u"hasReview"_s, reviews->review(digest).has_value()},
        {u"isArchiving"_s, reviews->inFlight().contains(archiveKey)},
        {u"canArchive"_s, reviews->canArchive(digest)},
        {u"hasArchiveError"_s, hasError},
        {u"archiveError"_s, hasError ? *error : QString()},
        {u"facts"_s, factRows(digest.facts, [&digest](const MailAnalysisFactRecord &fact) {
             const std::optional<InboxDigestCard::FactSource> source = InboxDigestCard::factSource(digest, fact);
             return QVariantMap{{u"hasSource"_s, source.has_value()},
                                {u"sourceTitle"_s, source ? source->title : QString()},
                                {u"emailId"_s, source ? source->emailId : QString()},
                                {u"sourceMessageId"_s, source ? source->sourceMessageId : QString()}};
         })},
        {u"entries"_s, entries},
    };
}

QVariantMap EmailOverviewRowsModel::reviewCard(const ReviewArchiveRecord &review) const
{
    const EmailReviewArchiveViewModel *reviews = m_model->reviews();
    const InboxOverviewProjection &overview = m_model->overview();
    const InboxDigestRecord *digest = nullptr;
    for (const InboxDigestRecord &candidate : overview.summaries) {
        if (candidate.id == review.digestId) {
            digest = &candidate;
            break;
        }
    }
    const auto undo = reviews->undos().constFind(review.id);
    const bool hasUndo = undo != reviews->undos().constEnd();
    const auto chosen = m_sourcesShown.constFind(review.id);
    const bool showsSources = InboxReviewArchiveCard::isShowingSources(
        review, chosen == m_sourcesShown.constEnd() ? std::nullopt : std::optional(*chosen));
    const QList<EmailBackendAccount> accounts = m_workspace ? m_workspace->cachedConnections() : QList<EmailBackendAccount>{};

    QVariantList sources;
    if (showsSources) {
        for (int i = 0; i < review.sources.size(); ++i) {
            const ReviewArchiveSource &source = review.sources.at(i);
            QString accountName;
            if (source.accountId) {
                accountName = *source.accountId;
                for (const EmailBackendAccount &account : accounts) {
                    if (account.id == *source.accountId) {
                        accountName = account.email;
                        break;
                    }
                }
            }
            const std::optional<QString> title =
                digest ? InboxDigestCard::entryHeadline(*digest, source.emailId) : std::nullopt;
            const ReviewUndoSource *undoSource =
                hasUndo ? InboxReviewArchiveCard::matchingUndoSource(source, *undo) : nullptr;
            const std::optional<QString> reason = InboxReviewArchiveCard::reasonText(source.reason);
            sources.append(QVariantMap{
                {u"emailId"_s, source.emailId},
                {u"title"_s, title.value_or(u"Source %1"_s.arg(i + 1))},
                {u"hasAccount"_s, source.accountId.has_value()},
                {u"accountName"_s, accountName},
                {u"outcome"_s, InboxReviewArchiveCard::sourceStatusTitle(source.status)},
                {u"hasReason"_s, reason.has_value()},
                {u"reason"_s, reason.value_or(QString())},
                {u"hasUndoOutcome"_s, undoSource != nullptr},
                {u"undoOutcome"_s, undoSource ? InboxReviewArchiveCard::undoOutcomeText(*undoSource) : QString()},
                {u"canOpen"_s, InboxReviewArchiveCard::canOpenSource(source)},
            });
        }
    }
    const bool offersUndo = !hasUndo && review.allowsUndoRequest();
    const auto availability = reviews->undoAvailability().constFind(review.id);
    const bool hasAvailability = availability != reviews->undoAvailability().constEnd();
    const auto error = reviews->errors().constFind(review.id);
    const bool hasError = error != reviews->errors().constEnd();
    const bool undoing = reviews->inFlight().contains(EmailReviewArchiveViewModel::undoKey(review));
    QVariantMap card{
        {u"id"_s, review.id},
        {u"title"_s, digest ? InboxDigestCard::historyTitle(*digest) : u"Reviewed summary"_s},
        {u"isWarning"_s, InboxReviewArchiveCard::isWarning(review.providerStatus)},
        {u"reviewStatusText"_s, review.reviewStatus == u"completed" ? u"Review complete"_s : u"Review status unavailable"_s},
        {u"statusText"_s, InboxReviewArchiveCard::providerStatusText(review.providerStatus, false)},
        {u"countsText"_s, InboxReviewArchiveCard::countsText(review)},
        {u"hasUndo"_s, hasUndo},
        {u"showsSources"_s, showsSources},
        {u"sources"_s, sources},
        {u"offersUndo"_s, offersUndo},
        {u"undoTitle"_s, undoing ? u"Requesting Undo…"_s : u"Undo archive"_s},
        {u"undoEnabled"_s, !undoing && reviews->canUndo(review)},
        {u"availableUntil"_s, QString()},
        {u"availabilityReason"_s, QString()},
        {u"hasError"_s, hasError},
        {u"error"_s, hasError ? *error : QString()},
    };
    if (hasUndo) {
        card.insert(u"undoStatusText"_s, InboxReviewArchiveCard::providerStatusText(undo->status, true));
        card.insert(u"restoredText"_s, InboxReviewArchiveCard::restoredText(*undo));
    }
    if (offersUndo && hasAvailability) {
        if (availability->available && availability->expiresAt)
            card.insert(u"availableUntil"_s,
                        QString(u"Undo available until "_s
                                + InboxOverviewDateText::shortTime(halvicInboxDate(*availability->expiresAt), m_locale, m_zone)
                                + u'.'));
        card.insert(u"availabilityReason"_s, InboxReviewArchiveCard::reasonText(availability->reason).value_or(QString()));
    }
    return card;
}

QVariantMap EmailOverviewRowsModel::workCard(const InboxWorkEventRecord &event) const
{
    const InboxWorkCardActionAvailability availability = InboxWorkCardActionAvailability::forEvent(event, now());
    const auto inFlight = m_model->workActionsInFlight().constFind(event.eventId);
    const bool running = inFlight != m_model->workActionsInFlight().constEnd();
    const bool readOnly = m_model->isShowingCachedOverview();
    const QString error = m_model->workActionErrors().value(event.eventId);
    const bool draftLoading = m_loadingDraftID && event.draftId && *m_loadingDraftID == event.draftId->trimmed();
    const QList<EmailBackendAccount> accounts = m_workspace ? m_workspace->cachedConnections() : QList<EmailBackendAccount>{};

    QVariantList links;
    for (const InboxWorkCard::ResultLink &link : InboxWorkCard::resultLinks(event))
        links.append(QVariantMap{{u"url"_s, link.url.toString()}, {u"host"_s, link.host}});

    QVariantMap card{
        {u"id"_s, event.eventId},
        {u"headline"_s, event.headline()},
        {u"statusText"_s, InboxWorkCard::statusText(event.status)},
        {u"tone"_s, InboxWorkCard::statusTone(event.status)},
        {u"summary"_s, event.summary()},
        {u"hasAnswer"_s, event.obligationResponse.has_value()},
        {u"hasApproval"_s, event.approvalRequest.has_value()},
        {u"showsSourceEmail"_s, availability.source.has_value()},
        {u"resultLinks"_s, links},
        {u"hasTargetBot"_s, event.targetBotLabel.has_value()},
        {u"targetBotLabel"_s, event.targetBotLabel.value_or(QString())},
        {u"hasActions"_s, availability.hasActions()},
        {u"showsDraft"_s, availability.showsDraftReview},
        {u"draftTitle"_s, draftLoading ? u"Loading draft…"_s : u"Edit draft"_s},
        {u"draftEnabled"_s, !running && !draftLoading},
        {u"showsApprove"_s, availability.showsApprove},
        {u"approveTitle"_s, running && *inFlight == InboxWorkUserAction::approve ? u"Approving…"_s : u"Approve"_s},
        {u"approveEnabled"_s, !running && !readOnly},
        {u"showsCancel"_s, availability.showsCancel},
        {u"cancelTitle"_s, running && *inFlight == InboxWorkUserAction::cancel ? u"Requesting…"_s : u"Request stop"_s},
        {u"cancelEnabled"_s, !running && !readOnly},
        {u"error"_s, error},
    };
    if (event.obligationResponse) {
        card.insert(u"answerTitle"_s, QString(u"Answer to "_s + event.obligationResponse->title));
        card.insert(u"answerPrompt"_s, event.obligationResponse->request.prompt);
        card.insert(u"answerLines"_s, event.obligationResponse->displayLines());
    }
    if (event.approvalRequest) {
        const WorkApprovalEffect &effect = event.approvalRequest->effect;
        QVariantMap approval{
            {u"title"_s, InboxWorkCard::approvalTitle(event)},
            {u"missingProposalText"_s, InboxWorkCard::missingProposalText(event)},
            {u"instruction"_s, optionalText(effect.instruction)},
            {u"note"_s, effect.note && effect.note != effect.instruction ? QVariant(*effect.note) : QVariant()},
            {u"accountLine"_s,
             effect.accountId ? QVariant(QString(u"Account: "_s + InboxWorkCard::accountLabel(event, accounts).value_or(*effect.accountId)))
                              : QVariant()},
            {u"botLine"_s, effect.targetBotLabel ? QVariant(QString(u"Bot: "_s + *effect.targetBotLabel)) : QVariant()},
            {u"proposalLine"_s, InboxWorkCard::proposalLine(event)},
            {u"invalidationText"_s, InboxWorkCard::invalidationText(event)},
            {u"changedText"_s, InboxWorkCard::changedText(event)},
        };
        if (effect.proposal) {
            const WorkActionProposal &proposal = *effect.proposal;
            QVariantList rows{proposalRow(u"Kind"_s, proposal.kind), proposalRow(u"Service"_s, proposal.service),
                              proposalRow(u"Operation"_s, proposal.operation)};
            if (proposal.destination)
                rows.append(proposalRow(u"Destination"_s, *proposal.destination));
            if (!proposal.participants.isEmpty())
                rows.append(proposalRow(u"Participants"_s, proposal.participants.join(u'\n')));
            if (proposal.content)
                rows.append(proposalRow(u"Exact content"_s, *proposal.content));
            if (proposal.amount)
                rows.append(proposalRow(u"Amount"_s, QString(proposal.amount->currency + u' ' + proposal.amount->decimalValue)));
            if (proposal.schedule) {
                rows.append(proposalRow(u"Starts"_s, proposal.schedule->startsAt));
                rows.append(proposalRow(u"Ends"_s, proposal.schedule->endsAt));
                rows.append(proposalRow(u"Time zone"_s, proposal.schedule->timeZone));
                rows.append(proposalRow(u"Availability checked"_s, proposal.schedule->availabilityCheckedAt));
            }
            for (const WorkActionProposal::Detail &detail : proposal.details)
                rows.append(proposalRow(detail.label, detail.value));
            for (const WorkActionProposal::Attachment &attachment : proposal.attachments) {
                rows.append(proposalRow(u"Attachment"_s, attachment.name));
                rows.append(proposalRow(u"Reference"_s, attachment.reference));
                rows.append(proposalRow(u"Version"_s, attachment.version));
            }
            const bool requiresApproval = event.status == InboxWorkState::needsApproval;
            approval.insert(u"proposal"_s,
                            QVariantMap{
                                {u"title"_s, proposal.title},
                                {u"summary"_s, proposal.summary},
                                {u"rows"_s, rows},
                                {u"expiry"_s, QString(u"Approval expires "_s
                                                          + InboxOverviewDateText::abbreviatedDateStandardTime(
                                                              Date::fromEpochMilliseconds(proposal.validUntil), m_locale,
                                                              m_zone))},
                                {u"showsWarning"_s, requiresApproval && !proposal.isCurrent(now())},
                            });
        }
        card.insert(u"approval"_s, approval);
    }
    return card;
}

} // namespace halvic
