#pragma once

#include "EmailZoomableInboxTypes.h"

#include "cloud/inbox-records/InboxDigestRecord.h"
#include "cloud/inbox-records/InboxWorkEventRecord.h"
#include "cloud/inbox-records/MailAnalysisRecord.h"
#include "cloud/inbox-records/MailObligationRecord.h"
#include "cloud/inbox-records/ReviewArchiveRecord.h"
#include "foundation/Date.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace halvic {

class EmailWorkspaceViewModel;
class EmailZoomableInboxViewModel;
class InboxObligationResponseFormState;
struct ObligationResponse;
struct ReviewUndoRecord;

/// The Overview page as one list of rows, top to bottom: the header, the banners, the sections
/// with their cards and Load more buttons, the review history and the "Checkpoint clear" panel.
/// One list lets the page build only the rows on screen, however many cards the Overview holds.
/// Every text and flag a row shows is worked out here, from the Overview model, its review
/// model and the workspace's accounts; the views only lay them out.
class EmailOverviewRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the Overview screen's controller")

public:
    enum Role {
        KindRole = Qt::UserRole + 1, ///< the row's kind by name ("header", "obligation", …)
        KeyRole, ///< stable identity: the kind and, for a card, its record's id
        SectionRole, ///< the section name of a title, card or Load more row; empty elsewhere
        CardRole, ///< what the row shows, as a map of plain values (see the implementation)
    };
    Q_ENUM(Role)

    enum class Kind {
        header,
        savedCopy,
        cacheError,
        analysisPaused,
        error,
        sectionTitle,
        analysis,
        loadMore,
        lastResolved,
        obligation,
        digest,
        historyTitle,
        review,
        historyError,
        historyMore,
        work,
        checkpointClear,
    };

    explicit EmailOverviewRowsModel(QObject *parent = nullptr);
    ~EmailOverviewRowsModel() override;

    void setSources(EmailZoomableInboxViewModel *model, EmailWorkspaceViewModel *workspace);
    /// The locale, time zone and clock of every date the rows show; the user's own unless set.
    void setDateContext(QLocale locale, QTimeZone zone, std::function<Date()> clock);

    /// The prepared draft whose review is being fetched; its card says so.
    void setLoadingDraftID(const std::optional<QString> &id);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Kind kindAt(int row) const;
    QString keyAt(int row) const;
    /// The first row of `key`, or -1.
    int rowOf(const QString &key) const;
    /// The record a card row shows; null for another kind of row.
    const MailAnalysisRecord *analysisAt(int row) const;
    const MailObligationRecord *obligationAt(int row) const;
    const InboxDigestRecord *digestAt(int row) const;
    const ReviewArchiveRecord *reviewAt(int row) const;
    const InboxWorkEventRecord *workAt(int row) const;
    /// The request or work event as the row's card was last drawn (its newest record when no card
    /// was handed out yet): what a press of the card's buttons acts on.
    std::optional<MailObligationRecord> drawnObligationAt(int row) const;
    std::optional<InboxWorkEventRecord> drawnWorkAt(int row) const;
    /// The answer form of the request shown at `row`, kept while the request's revision stays.
    InboxObligationResponseFormState *formAt(int row) const;

    /// A summary card's sources open and close; a review card's source list likewise.
    Q_INVOKABLE void toggleExpanded(int row);
    Q_INVOKABLE void toggleSources(int row);

public Q_SLOTS:
    /// Works out the rows again from the models: rows that stay keep their place and delegates,
    /// new ones are inserted, gone ones removed, and a row is told its content changed only when
    /// what it shows differs from what it last handed out.
    void refresh();

Q_SIGNALS:
    /// An answer form's Submit, with the request as the card showed it.
    void responseSubmitted(const halvic::MailObligationRecord &obligation, const halvic::ObligationResponse &response);

private Q_SLOTS:
    /// One rebuild for however many change signals the models send in one pass of the event loop.
    void scheduleRefresh();
    /// A record's action started, ended or failed: the rows of the records whose state changed
    /// are told at once, and nothing else is worked out again.
    void actionStateChanged();

private:
    struct Row
    {
        Kind kind;
        QString key;
        QString section;
        int index = -1; ///< into the section's record list, as of the last rebuild
        /// What the row last handed out; compared on the next rebuild to tell views only of changes.
        mutable std::optional<QVariantMap> card;
        /// The record that card was drawn from, for a request or a work row: its actions act on
        /// what the user saw, and the Overview model tells it from its newest.
        mutable std::optional<MailObligationRecord> drawnObligation;
        mutable std::optional<InboxWorkEventRecord> drawnWork;
    };
    /// Keeps `card` as what the row's views hold, with the record it was drawn from.
    void keepCard(const Row &row, QVariantMap card) const;

    template<typename Record, typename IdOf>
    static const Record *recordOf(const QList<Record> &list, const Row &row, IdOf idOf);

    QList<Row> buildRows() const;
    void applyRows(QList<Row> rows);
    /// Whether the rows that stay are in the same order among `newPlaces` (by key, their places in
    /// the new rows, `newCount` of them) as they are now.
    bool keepsOrder(const QHash<QString, int> &newPlaces, qsizetype newCount) const;
    void removeRowsNotIn(const QHash<QString, int> &newPlaces);
    /// With only the rows that stay left, in their new order, puts each run of new rows in its place.
    void insertNewRows(const QList<Row> &rows);
    void announceChangedCards();
    void forgetCard(int row);
    QVariantMap cardFor(const Row &row) const;
    QVariantMap headerCard() const;
    QVariantMap analysisCard(const MailAnalysisRecord &analysis, const QString &section) const;
    QVariantMap obligationCard(const MailObligationRecord &obligation) const;
    QVariantMap lastResolvedCard() const;
    QVariantMap digestCard(const InboxDigestRecord &digest) const;
    QVariantMap reviewCard(const ReviewArchiveRecord &review) const;
    const InboxDigestRecord *summaryOf(const ReviewArchiveRecord &review) const;
    QVariantList reviewSourceRows(const ReviewArchiveRecord &review, const InboxDigestRecord *digest,
                                  const ReviewUndoRecord *undo) const;
    void insertUndoState(QVariantMap &card, const ReviewArchiveRecord &review, const ReviewUndoRecord *undo) const;
    QVariantMap workCard(const InboxWorkEventRecord &event) const;
    QVariantMap approvalCard(const InboxWorkEventRecord &event) const;
    QVariantMap proposalCard(const InboxWorkEventRecord &event, const WorkActionProposal &proposal) const;
    QVariantMap loadMoreCard(const QString &section) const;
    QVariantMap titleCard(const QString &section) const;
    InboxObligationResponseFormState *formFor(const MailObligationRecord &obligation) const;
    void pruneForms();
    Date now() const;

    /// What is under way or failed for each record, as the rows were last told of it.
    struct ActionState
    {
        QMap<QString, MailObligationStatus> obligationsInFlight;
        QMap<QString, QString> obligationErrors;
        QMap<QString, InboxWorkUserAction> workInFlight;
        QMap<QString, QString> workErrors;
        QSet<QString> reviewsInFlight;
        QMap<QString, QString> reviewErrors;
    };
    ActionState currentActionState() const;

    QPointer<EmailZoomableInboxViewModel> m_model;
    QPointer<EmailWorkspaceViewModel> m_workspace;
    QList<QMetaObject::Connection> m_connections;
    QList<Row> m_rows;
    /// A rebuild is queued: the models changed since the rows were last worked out.
    bool m_refreshQueued = false;
    ActionState m_actions;
    QLocale m_locale;
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    std::function<Date()> m_clock;
    std::optional<QString> m_loadingDraftID;
    QSet<QString> m_expandedDigests;
    QHash<QString, bool> m_sourcesShown;
    /// By request id and revision: a new revision starts an empty form.
    mutable QHash<QString, InboxObligationResponseFormState *> m_forms;
};

template<typename Record, typename IdOf>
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

} // namespace halvic
