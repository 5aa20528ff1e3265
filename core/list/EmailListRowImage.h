#pragma once

#include "core/list/EmailAllMailDerivationResult.h"
#include "core/model/EmailFeedGroupRule.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtCore/QVariant>

#include <optional>

namespace halvic {

/// Everything the rows of an image depend on besides the stored mail: an image whose key differs
/// from the one the list would be derived under now is not shown.
struct EmailListRowImageKey
{
    /// The mailbox, account and folder the rows are for; only the unfiltered views have one.
    QString destination;
    /// The local date the rows were made on (date labels and sections change at midnight) and the
    /// time zone they count days in.
    QString day;
    QString timeZone;
    /// Hashes of the connections' labels and colours and of the custom feed rules.
    quint64 connections = 0;
    quint64 rules = 0;

    bool operator==(const EmailListRowImageKey &) const = default;

    /// The destination of an unfiltered view; none with a search.
    static std::optional<QString> destinationOf(const QString &searchText, EmailMailboxFilter mailbox,
                                                const QSet<QString> &accountFilterIDs,
                                                const std::optional<QString> &folderID);
    /// The key under `calendar` on the local date of `now`.
    static EmailListRowImageKey make(QString destination, Date now, const QTimeZone &calendar,
                                     const QList<EmailBackendAccount> &connections,
                                     const QList<EmailFeedGroupRule> &rules);
};

/// The rows of one All Mail derivation as the list's roles show them, in a flat binary: each
/// distinct text once, in a table of UTF-16 texts, and fixed-size row entries of text indices,
/// counts and flags, with each row's hash of its role values; then the sections. A start shows
/// its rows straight from the buffer, building a role's text only when the list asks for it.
///
/// Layout (little-endian 32-bit words): a header (magic, format, row, section, text and UTF-16
/// unit counts, the key's text indices and hashes, the row entry's text count), the texts' start
/// offsets and their end, the UTF-16 units padded to a word, the row entries, the sections (id,
/// title, first row, row count). `read` checks every count, offset and index against the buffer.
class EmailListRowImage
{
public:
    static constexpr quint32 formatVersion = 1;

    /// The image of `rows` under `key`.
    static QByteArray encode(const EmailAllMailDerivationResult &rows, const EmailListRowImageKey &key);
    /// The image in `bytes`, or none when they do not hold together as one of this format.
    static std::optional<EmailListRowImage> read(QByteArray bytes);

    /// The hash of a derived row's role values, as the image stores it.
    static quint64 rowHash(const EmailThreadRowModel &row);
    /// Every row's hash, in row order.
    static QList<quint64> rowHashes(const EmailAllMailDerivationResult &rows);

    const EmailListRowImageKey &key() const { return m_key; }
    qsizetype size() const { return m_rowCount; }
    /// A role of the list model (EmailThreadRowListModel::Role) of a row, as the model shows it;
    /// every text a copy of its own.
    QVariant data(qsizetype row, int role) const;
    /// The row's thread identifier, viewing the buffer.
    QStringView threadIDView(qsizetype row) const;
    quint64 rowHash(qsizetype row) const;
    QList<EmailAllMailSectionModel> sections() const;
    qsizetype byteSize() const { return m_bytes.size(); }

private:
    EmailListRowImage() = default;

    QStringView text(quint32 index) const;
    quint32 word(qsizetype position) const;
    /// The `field`th word of a row's entry.
    quint32 rowWord(qsizetype row, int field) const;

    QByteArray m_bytes;
    EmailListRowImageKey m_key;
    qsizetype m_rowCount = 0;
    qsizetype m_sectionCount = 0;
    qsizetype m_textCount = 0;
    qsizetype m_offsetsAt = 0;
    qsizetype m_unitsAt = 0;
    qsizetype m_rowsAt = 0;
    qsizetype m_sectionsAt = 0;
};

} // namespace halvic
