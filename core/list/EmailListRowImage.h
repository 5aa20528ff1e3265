#pragma once

#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailListCalendar.h"
#include "core/model/EmailFeedGroupRule.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QVariant>

#include <array>
#include <memory>
#include <optional>

namespace halvic {

/// Everything the rows of an image depend on besides the stored mail: an image whose key differs
/// from the one the list would be derived under now is not shown.
struct EmailListRowImageKey
{
    /// The mailbox, account and folder the rows are for; only the unfiltered views have one.
    QString destination;
    /// Hashes of the connections' labels and colours and of the custom feed rules. The day and
    /// the time zone are not in it: the texts that depend on them are made when shown.
    quint64 connections = 0;
    quint64 rules = 0;

    bool operator==(const EmailListRowImageKey &) const = default;

    /// The destination of an unfiltered view; none with a search.
    static std::optional<QString> destinationOf(const QString &searchText, EmailMailboxFilter mailbox,
                                                const QSet<QString> &accountFilterIDs,
                                                const std::optional<QString> &folderID);
    static EmailListRowImageKey make(QString destination, const QList<EmailBackendAccount> &connections,
                                     const QList<EmailFeedGroupRule> &rules);
    /// A hash of what else the rows were derived under: the threads archived locally that the
    /// views hide and the pending actions. Rows derived from the same stored revision under the
    /// same key and state are the same rows.
    static quint64 stateOf(const QSet<QString> &hiddenArchivedThreadIDs,
                           const QList<EmailLocalActionOverlayEntry> &overlays);
};

/// The rows of one All Mail derivation as the list's roles show them, in a flat binary: each
/// distinct text once, in a table of UTF-16 texts, and fixed-size row entries of text indices,
/// counts, flags and the thread's newest instant, with each row's hash of its role values. A
/// start shows its rows straight from the buffer, building a role's text only when the list asks
/// for it; the texts that depend on the day (the date label, the section) are made then, from the
/// stored instant and the day the image is shown on, so an image stays valid across midnight.
///
/// Layout (little-endian 32-bit words): a header (magic, format, row and text and UTF-16 unit
/// counts, the destination's text index, the key's and the state's hashes, the row entry's text
/// count), the texts' start offsets and their end, the UTF-16 units padded to a word, the row
/// entries. `read` checks every count, offset and index against the buffer.
///
/// An image a little behind the store is brought up to date (`withChanges`) by the rows of the
/// threads that changed since it was made, derived from the store: those rows stand in for the
/// image's rows of the same threads, in date order.
class EmailListRowImage
{
public:
    static constexpr quint32 formatVersion = 2;

    /// The image of `rows` under `key`, derived under `state` (EmailListRowImageKey::stateOf).
    static QByteArray encode(const EmailAllMailDerivationResult &rows, const EmailListRowImageKey &key,
                             quint64 state = 0);
    /// The image in `bytes`, or none when they do not hold together as one of this format; its
    /// day texts are made as of now in the system's time zone until `showOn` says otherwise.
    static std::optional<EmailListRowImage> read(QByteArray bytes);

    /// The day texts as seen at `now` in `zone`.
    void showOn(Date now, const QTimeZone &zone);
    /// The local day number the day texts are made for; none when `now` has no calendar day.
    std::optional<qint64> shownDay() const;
    /// This image with the rows of `changedThreadIDs` replaced by `changedRows` (derived from the
    /// store as it is now; a changed thread without a row there has left the list), each placed
    /// by its instant, newest first.
    EmailListRowImage withChanges(const QSet<QString> &changedThreadIDs,
                                  const EmailAllMailDerivationResult &changedRows) const;
    /// The threads whose rows `withChanges` replaced; empty for an image as stored.
    const QSet<QString> &changedThreadIDs() const { return m_changedThreadIDs; }
    /// The derived row shown at `row` when it is one `withChanges` placed; null otherwise.
    const EmailThreadRowModel *changedRow(qsizetype row) const;
    /// The state the stored rows were derived under.
    quint64 state() const { return m_state; }

    /// The hash of a derived row's role values, as the image stores it.
    static quint64 rowHash(const EmailThreadRowModel &row);
    /// Every row's hash, in row order.
    static QList<quint64> rowHashes(const EmailAllMailDerivationResult &rows);

    const EmailListRowImageKey &key() const { return m_key; }
    qsizetype size() const { return m_order ? m_order->size() : m_rowCount; }
    /// A role of the list model (EmailThreadRowListModel::Role) of a row, as the model shows it;
    /// every text a copy of its own.
    QVariant data(qsizetype row, int role) const;
    /// The row's thread identifier, viewing the buffer.
    QStringView threadIDView(qsizetype row) const;
    /// The thread's newest instant the row is dated by.
    Date instant(qsizetype row) const;
    quint64 rowHash(qsizetype row) const;
    /// The dated sections of the rows as shown.
    QList<EmailAllMailSectionModel> sections() const;
    qsizetype byteSize() const { return m_bytes.size(); }

private:
    EmailListRowImage() = default;

    QStringView text(quint32 index) const;
    quint32 word(qsizetype position) const;
    /// The `field`th word of a stored row's entry.
    quint32 rowWord(qsizetype stored, int field) const;
    Date storedInstant(qsizetype stored) const;
    QVariant storedData(qsizetype stored, int role) const;
    /// The day texts of a stored row: section id, section title, date label.
    std::array<QString, 3> dayTexts(qsizetype stored) const;

    QByteArray m_bytes;
    EmailListRowImageKey m_key;
    quint64 m_state = 0;
    qsizetype m_rowCount = 0;
    qsizetype m_textCount = 0;
    qsizetype m_offsetsAt = 0;
    qsizetype m_unitsAt = 0;
    qsizetype m_rowsAt = 0;
    /// The calendar the day texts are made in (its memo of the zone's offsets is why it is
    /// shared and mutable: it is only read on the thread that shows the rows) and the day.
    std::shared_ptr<EmailListCalendar> m_calendar;
    EmailListCalendar::Day m_today;
    /// After `withChanges`: each shown row's stored row, or -1 - k for the k-th changed row.
    std::shared_ptr<const QList<qint32>> m_order;
    std::shared_ptr<const QList<EmailThreadRowModel>> m_changedRows;
    QSet<QString> m_changedThreadIDs;
};

/// An image as read from the store, with what changed there since it was made.
struct EmailStoredListImage
{
    EmailListRowImage image;
    /// The store's revision the image with the changes below is up to date with.
    qint64 revision = 0;
    /// The threads whose records changed since the image was made; the ones still stored come
    /// with their messages.
    QSet<QString> changedThreadIDs;
    ChunkedList<EmailThreadProjection> changedThreads;
    ChunkedList<EmailMessageProjection> changedMessages;
};

} // namespace halvic
