#pragma once

#include "core/list/EmailAllMailDerivationInput.h"
#include "core/list/EmailMailboxInteractionIndex.h"
#include "core/list/EmailSharedThreadList.h"
#include "core/list/EmailThreadRowModel.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QTimeZone>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace halvic {

/// The All Mail list, derived as a pure function of one input: the rows in list order, their
/// dated sections, and lookups by thread identifier (membership, position, thread, messages) so
/// that the views and the workspace model never scan rows.
///
/// Account key: the provider's raw value, ":", and the account identifier with every leading
/// repetition of that same prefix removed ("gmail:gmail:abc" and "abc" of a Gmail account are both
/// "gmail:abc"). Lookup key: the provider's raw value, ":", and the identifier unchanged; it finds
/// a row's connection only.
///
/// Positions are exact in every result, patched ones included: after rows are removed the
/// lookups answer the rows' new positions, so a step from the focused row always reaches its true
/// neighbour.
class EmailAllMailDerivationResult
{
public:
    /// The shared empty result.
    EmailAllMailDerivationResult();
    /// Sections, identifiers, positions and threads are taken from `rows`; `messagesByThreadID`
    /// holds each row's messages, oldest first.
    EmailAllMailDerivationResult(QList<EmailThreadRowModel> rows,
                                 QHash<QString, ChunkedList<EmailMessageProjection>> messagesByThreadID);

    static const EmailAllMailDerivationResult &empty();

    // Derivation. Pure: any thread, concurrently with other derivations.
    /// Rows and sections over the system's local time zone.
    static EmailAllMailDerivationResult derive(const EmailAllMailDerivationInput &input);
    static EmailAllMailDerivationResult derive(const EmailAllMailDerivationInput &input, const QTimeZone &calendar);
    /// The same result, finding messages by identifier through `index` when it was built over the
    /// input's own message list (the index the workspace builds alongside), instead of a table of
    /// its own.
    static EmailAllMailDerivationResult derive(const EmailAllMailDerivationInput &input, const QTimeZone &calendar,
                                               const EmailMailboxInteractionIndex &index);
    /// The same result, taking from `previous` (any earlier result, patched or not) the rows
    /// whose texts cannot differ: rows of the very same thread element of the same thread list,
    /// over the same message list, connections, preview length, time zone and day. A search
    /// keystroke, a filter change or a pending action thus builds only the rows it changes.
    static EmailAllMailDerivationResult derive(const EmailAllMailDerivationInput &input, const QTimeZone &calendar,
                                               const EmailMailboxInteractionIndex &index,
                                               const EmailAllMailDerivationResult &previous);
    /// The threads the list shows, in list order: overlays applied, then the connection, account,
    /// folder or mailbox, hidden-archive and search filters, newest first (stable). When the
    /// connections are known but no thread matches them, one line goes to standard output and
    /// every thread passes that filter (a mismatch of key shapes must not empty the list).
    static ChunkedList<EmailThreadProjection> filteredThreads(const EmailAllMailDerivationInput &input);
    /// The same threads in the same order, as pointers into the input's thread list (kept alive by
    /// the result) and the threads the pending actions rebuilt: no thread is copied. `index` as
    /// for `derive`.
    static EmailSharedThreadList filteredThreadList(const EmailAllMailDerivationInput &input,
                                                    const EmailMailboxInteractionIndex *index = nullptr);
    /// The threads, in the same order, with the pending actions applied to their messages; a
    /// later entry wins for a message.
    static ChunkedList<EmailThreadProjection>
    applyingLocalActionOverlays(const QList<EmailLocalActionOverlayEntry> &entries,
                                const ChunkedList<EmailThreadProjection> &threads,
                                const ChunkedList<EmailMessageProjection> &messages);
    /// The account keys of the selected connections; empty for an empty selection.
    static QSet<QString> accountKeys(const QSet<QString> &selectedAccountIDs,
                                     const QList<EmailBackendAccount> &connections);
    static QString accountKey(MailProvider provider, const QString &accountID);

    // Row texts. `calendar` is the time zone whose days the labels count (Gregorian).
    static std::pair<QString, QString> section(Date date, Date referenceDate, const QTimeZone &calendar);
    static QString dateLabel(Date date, Date referenceDate, const QTimeZone &calendar);
    /// Whole days from the start of `from`'s day to the start of `to`'s; none for dates that have
    /// no calendar day.
    static std::optional<qint64> calendarDayDistance(Date from, Date to, const QTimeZone &calendar);
    static QString accountLabel(const EmailThreadProjection &thread, const std::optional<EmailBackendAccount> &account);
    /// "Gmail", "Outlook" or "IMAP".
    static QString providerLabel(MailProvider provider);
    /// The plain text of `text` for a row: `text`'s own bytes when it is plain text already, as
    /// most are, so that the rows of a whole mailbox hold no copy of their messages' texts.
    static EmailUtf8Text rowPreview(const EmailUtf8Text &text, int maxLength);
    /// The one colour rule wherever an account's colour is shown: the account's stored code when
    /// it is one of the seven (trimmed, lower-cased), else the default code of `provider` and
    /// `accountID` (unchanged, no prefix removed).
    static QString effectiveColorCode(const std::optional<EmailBackendAccount> &account, MailProvider provider,
                                      const QString &accountID);
    static QList<EmailAllMailSectionModel> sections(const QList<EmailThreadRowModel> &rows);

    const QList<EmailThreadRowModel> &rows() const { return m_rows; }
    const QList<EmailAllMailSectionModel> &sections() const { return m_sections; }
    /// The rows of one section.
    QList<EmailThreadRowModel> rows(const EmailAllMailSectionModel &section) const;
    qsizetype size() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }

    /// The rows' thread identifiers, in row order (built on each call).
    QStringList threadIDs() const;
    /// The same identifiers as a set (built on each call); `contains` answers one.
    QSet<QString> threadIDSet() const;
    bool contains(const QString &threadID) const;
    /// The position of the first row of that thread.
    std::optional<qsizetype> index(const QString &threadID) const;
    /// The threads of the rows with that identifier, in row order: what a walk of every row
    /// finds, looked up instead.
    ChunkedList<EmailThreadProjection> rowThreads(const QString &threadID) const;
    /// Whether a row at `position` or after it has an identifier that `other` contains.
    bool holdsAnyFrom(qsizetype position, const EmailAllMailDerivationResult &other) const;
    /// The thread of the last row with that identifier.
    std::optional<EmailThreadProjection> thread(const std::optional<QString> &threadID) const;
    /// The thread's messages that the input held, oldest first; empty for an unknown thread.
    ChunkedList<EmailMessageProjection> messages(const QString &threadID) const;
    std::optional<QString> firstThreadID(const QSet<QString> &threadIDs) const;

    /// A result with `updatedThreads` put in place of their rows' threads (every text stays) and
    /// the rows of `removingThreadIDs` taken out; a removal wins over an update. Never adds or
    /// moves a row. Touches only the affected rows and sections.
    EmailAllMailDerivationResult applying(const QHash<QString, EmailThreadProjection> &updatedThreads,
                                          const QSet<QString> &removingThreadIDs) const;
    /// The sections as `applying` leaves them: affected sections rebuilt, emptied ones dropped.
    QList<EmailAllMailSectionModel> rebuiltSections(const QSet<QString> &removingThreadIDs,
                                                    const QHash<QString, EmailThreadProjection> &updatedThreads) const;

    bool operator==(const EmailAllMailDerivationResult &other) const;

private:
    /// Where a thread's rows are, at derivation; `truePosition` accounts for rows removed since.
    struct Slot
    {
        qint32 first = -1;
        qint32 last = -1;
    };
    /// The slots of the rows' thread identifiers: an open-addressed table whose key is the
    /// identifier of the row at `first`, read from the rows' threads rather than held. It is
    /// kept as long as the result: a QHash of views took about 38 bytes a thread of a large
    /// list, this about 23 (12 an entry, at most two thirds full).
    class RowSlots
    {
    public:
        /// The slots of `threads`, in row order.
        static RowSlots of(const EmailSharedThreadList &threads);
        /// The slot of `id`, or none; `threads` are the ones the table was made of.
        const Slot *find(QStringView id, const EmailSharedThreadList &threads) const;

    private:
        struct Entry
        {
            /// Bits of the identifier's hash that no slot position takes, so that a probe
            /// compares an identifier only where these agree.
            quint32 check = 0;
            Slot slot;
        };
        static quint32 checkOf(size_t hash) { return quint32(hash >> 32) ^ quint32(hash); }

        std::vector<Entry> m_entries;
        size_t m_mask = 0;
        size_t m_seed = 0;
    };
    /// The lookups of one derivation. The messages are the input's own list, shared rather than
    /// copied; each row names its messages by position, oldest first. The slots are keyed by
    /// the thread identifiers that `threads` holds (copies of identifiers were a quarter of a
    /// large derivation's time).
    /// Everything besides a row's thread and messages that its texts depend on.
    struct RowTextsKey
    {
        QList<EmailBackendAccount> connections;
        int previewMaxLength = 0;
        QTimeZone calendar;
        bool todayValid = false;
        qint64 today = 0;
        bool operator==(const RowTextsKey &) const = default;
    };
    struct Index
    {
        /// What the rows' texts were formed from; none for a result made from given rows.
        std::optional<RowTextsKey> rowTexts;
        EmailSharedThreadList threads;
        RowSlots slots;
        ChunkedList<EmailMessageProjection> messages;
        /// Row i's messages are `positions[rowOffsets[i] .. rowOffsets[i + 1])`.
        QList<qint32> positions;
        QList<qint32> rowOffsets;
    };

    /// Row i's messages are `positions[rowOffsets[i] .. rowOffsets[i + 1])` of `messages`;
    /// `threads` are the rows' threads in row order, whose identifiers key `slots` (`slotsOf`).
    EmailAllMailDerivationResult(QList<EmailThreadRowModel> rows, EmailSharedThreadList threads, RowSlots slots,
                                 ChunkedList<EmailMessageProjection> messages, QList<qint32> positions,
                                 QList<qint32> rowOffsets, std::optional<RowTextsKey> rowTexts = std::nullopt);
    /// The lookups of rows whose threads are `threads`, in row order.
    static RowSlots slotsOf(const EmailSharedThreadList &threads);

    /// One derivation's rows in the making; its steps read the previous result's lookups.
    class Derivation;
    static EmailAllMailDerivationResult deriving(const EmailAllMailDerivationInput &input, const QTimeZone &calendar,
                                                 const EmailMailboxInteractionIndex *index,
                                                 const EmailAllMailDerivationResult *previous);

    qsizetype truePosition(qsizetype derivedPosition) const;
    const Slot *slot(const QString &threadID) const;
    std::optional<qsizetype> rowPosition(const QString &threadID) const;

    QList<EmailThreadRowModel> m_rows;
    QList<EmailAllMailSectionModel> m_sections;
    /// Built once per derivation and shared, unchanged, by every result patched from it.
    std::shared_ptr<const Index> m_index;
    /// Identifiers removed by patches, and the derived positions of their rows, ascending.
    QSet<QString> m_removed;
    QList<qsizetype> m_removedPositions;
};

} // namespace halvic
