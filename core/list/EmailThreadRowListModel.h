#pragma once

#include "core/list/EmailAllMailDerivationResult.h"
#include "core/list/EmailListRowImage.h"

#include <QtCore/QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace halvic {

/// The All Mail rows for QML, one item per row of the current derivation result.
///
/// A new result reaches the views as row-level changes: rows whose values changed send
/// `dataChanged`, rows that left or joined the list send removes and inserts; a result that
/// reorders rows, or that changes too many places for single steps to pay, resets the model.
/// A patch that changes one row of 75,000 therefore costs one signal and no copy of the rows.
///
/// Roles (name: meaning):
/// - threadID, subject, sender (the thread's raw sender text), provider ("gmail", "outlook",
///   "imap"), accountID
/// - preview, dateLabel, sectionID, sectionTitle (ListView sections use "sectionID")
/// - accountLabel, providerLabel, accountColorCode, accountColor (the accent colour)
/// - senderDisplayName, senderEmail, senderDomain, senderDomainBrand ("" when unknown),
///   senderInitials, avatarKey
/// - isUnread, isFlagged, attachmentCount, lastUserAction ("", "replied", "forwarded")
/// - senderLine (the name the row shows), accountIndicator (the account text beside the
///   subject), attachmentText ("2 attachments", "" for none), helpText (the row's tooltip),
///   accessibleLabel
///
/// Before the first result of a start the rows may be a stored image's (`showImage`): display
/// only, each role's value built from the image's buffer when a view asks for it. The first
/// result then takes their place by the changes between them (none when they agree).
class EmailThreadRowListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The workspace model owns the thread rows")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ThreadIDRole = Qt::UserRole + 1,
        SubjectRole,
        SenderRole,
        ProviderRole,
        AccountIDRole,
        PreviewRole,
        DateLabelRole,
        SectionIDRole,
        SectionTitleRole,
        AccountLabelRole,
        ProviderLabelRole,
        AccountColorCodeRole,
        AccountColorRole,
        SenderDisplayNameRole,
        SenderEmailRole,
        SenderDomainRole,
        SenderDomainBrandRole,
        SenderInitialsRole,
        AvatarKeyRole,
        IsUnreadRole,
        IsFlaggedRole,
        AttachmentCountRole,
        LastUserActionRole,
        SenderLineRole,
        AccountIndicatorRole,
        AttachmentTextRole,
        HelpTextRole,
        AccessibleLabelRole,
    };
    Q_ENUM(Role)

    explicit EmailThreadRowListModel(QObject *parent = nullptr);

    const EmailAllMailDerivationResult &result() const { return m_result; }
    /// How the rows of a result compare with the shown image's.
    enum class ImageMatch {
        /// By each row's hash of its role values (`rowHashes`, or made here).
        byHashes,
        /// The result is derived from the very store revision the image is up to date with, under
        /// its key and state and on the day it is shown on: a row of the same thread at the same
        /// place is the image's own, except the rows the image took from the store's changes,
        /// which are compared by value. No row's texts are read.
        sameStore,
    };
    /// `rowHashes`, when given, are EmailListRowImage::rowHashes of `result`, made off this thread
    /// for the move from an image's rows; otherwise they are made here when needed.
    void setResult(EmailAllMailDerivationResult result, QList<quint64> rowHashes = {},
                   ImageMatch match = ImageMatch::byHashes);
    /// Shows the rows of `image` in place of the current ones (a reset), until the next result.
    void showImage(EmailListRowImage image);
    bool showsImage() const { return m_image.has_value(); }
    /// The shown image; null without one.
    const EmailListRowImage *image() const { return m_image ? &*m_image : nullptr; }
    /// The shown image's key; empty without one.
    EmailListRowImageKey imageKey() const { return m_image ? m_image->key() : EmailListRowImageKey(); }
    /// Back to the current result's rows, the image's gone.
    void dropImage();
    /// Whether the last result that took an image's place had the image's very rows.
    bool lastResultAgreedWithImage() const { return m_resultAgreedWithImage; }

    /// A role's value of a derived row, as the views are given it.
    static QVariant roleValue(const EmailThreadRowModel &row, Role role);

    int count() const { return m_image ? int(m_image->size()) : int(m_rows.size()); }
    /// The thread identifier of a row; empty outside the list.
    Q_INVOKABLE QString threadID(int row) const;
    /// The row of a thread, or -1.
    Q_INVOKABLE int rowOf(const QString &threadID) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    struct Step
    {
        enum Kind { changed, removed, inserted };
        Kind kind = changed;
        /// In the list as it stands when the step is taken, which is also the next result's
        /// position for changed and inserted rows.
        qsizetype position = 0;
        qsizetype count = 0;
    };

    /// A walk of the shown rows and the next result's side by side, which plans the steps.
    class StepPlanner;

    /// The single steps from the shown rows to `next`, or none when a reset is called for.
    std::optional<QList<Step>> plannedSteps(const EmailAllMailDerivationResult &next) const;
    bool applyStepwise(const EmailAllMailDerivationResult &next);
    /// From the image's rows to `next`'s, by the changes between them; false when a reset is
    /// called for.
    bool movedFromImage(const EmailAllMailDerivationResult &next, const QList<quint64> &rowHashes, ImageMatch match);

    EmailAllMailDerivationResult m_result;
    /// The rows the views were last told about; equal to the result's outside `setResult`.
    QList<EmailThreadRowModel> m_rows;
    /// Shown in place of the rows while set.
    std::optional<EmailListRowImage> m_image;
    bool m_resultAgreedWithImage = false;
};

} // namespace halvic
