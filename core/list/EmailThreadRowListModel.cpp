#include "EmailThreadRowListModel.h"

#include "core/list/EmailThreadRowText.h"
#include "core/model/EmailAccountAccent.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace halvic {

namespace {

/// Beyond this many single steps a reset is cheaper for the views than the steps.
constexpr int maximumSteps = 256;

} // namespace

EmailThreadRowListModel::EmailThreadRowListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void EmailThreadRowListModel::setResult(EmailAllMailDerivationResult result)
{
    const qsizetype before = m_rows.size();
    if (!applyStepwise(result)) {
        beginResetModel();
        m_rows = result.rows();
        m_result = std::move(result);
        endResetModel();
    } else {
        m_rows = result.rows();
        m_result = std::move(result);
    }
    if (m_rows.size() != before)
        Q_EMIT countChanged();
}

std::optional<QList<EmailThreadRowListModel::Step>>
EmailThreadRowListModel::plannedSteps(const EmailAllMailDerivationResult &next) const
{
    const QList<EmailThreadRowModel> &target = next.rows();
    QList<Step> steps;
    // The walk keeps the list as it would stand equal to `target` before j and to the shown rows
    // from i on, so j is the position of every step in the list as it stands.
    qsizetype i = 0, j = 0;
    qsizetype changedFrom = -1;
    auto flushChanged = [&](qsizetype end) {
        if (changedFrom >= 0) {
            steps.append({Step::changed, changedFrom, end - changedFrom});
            changedFrom = -1;
        }
    };

    // Rows shared with the last result are the same values: a patch of one row walks the rest
    // as pointer comparisons.
    if (m_rows.size() == target.size()) {
        qsizetype first = 0;
        while (first < target.size() && m_rows.at(first).sharesFields(target.at(first)))
            ++first;
        if (first == target.size())
            return steps;
    }

    while (i < m_rows.size() || j < target.size()) {
        if (steps.size() > maximumSteps)
            return std::nullopt;
        if (i == m_rows.size()) {
            // Every shown row is placed: the rest join, unless one of them is shown already
            // (a repeated identifier). Asked of the shown rows, not of each joining row: a first
            // screen grows into a whole mailbox here.
            flushChanged(j);
            if (next.holdsAnyFrom(j, m_result))
                return std::nullopt;
            steps.append({Step::inserted, j, target.size() - j});
            j = target.size();
            break;
        }
        if (i < m_rows.size() && j < target.size() && m_rows.at(i).sharesFields(target.at(j))) {
            flushChanged(j);
            ++i;
            ++j;
            continue;
        }
        if (i < m_rows.size() && j < target.size() && m_rows.at(i).id() == target.at(j).id()) {
            if (!(m_rows.at(i) == target.at(j))) {
                if (changedFrom < 0)
                    changedFrom = j;
            } else {
                flushChanged(j);
            }
            ++i;
            ++j;
            continue;
        }
        flushChanged(j);
        if (i < m_rows.size() && !next.contains(m_rows.at(i).id())) {
            qsizetype end = i + 1;
            while (end < m_rows.size() && !next.contains(m_rows.at(end).id()))
                ++end;
            steps.append({Step::removed, j, end - i});
            i = end;
            continue;
        }
        if (j < target.size() && !m_result.contains(target.at(j).id())) {
            qsizetype end = j + 1;
            while (end < target.size() && !m_result.contains(target.at(end).id()))
                ++end;
            steps.append({Step::inserted, j, end - j});
            j = end;
            continue;
        }
        // A row moved, or an identifier repeats: single steps cannot say it.
        return std::nullopt;
    }
    flushChanged(j);
    if (steps.size() > maximumSteps)
        return std::nullopt;
    return steps;
}

bool EmailThreadRowListModel::applyStepwise(const EmailAllMailDerivationResult &next)
{
    const std::optional<QList<Step>> steps = plannedSteps(next);
    if (!steps)
        return false;
    const QList<EmailThreadRowModel> &target = next.rows();
    const auto emitChanged = [this](const Step &step) {
        Q_EMIT dataChanged(index(int(step.position)), index(int(step.position + step.count - 1)));
    };
    const auto structural =
        std::count_if(steps->cbegin(), steps->cend(), [](const Step &step) { return step.kind != Step::changed; });
    if (structural <= 1) {
        // At most one remove or insert: the rows are the next result's own list at once (changing
        // a row of the shown list in place would copy every row of it), and the changed rows are
        // announced afterwards, where they stand in that list.
        const auto move =
            std::find_if(steps->cbegin(), steps->cend(), [](const Step &step) { return step.kind != Step::changed; });
        if (move == steps->cend()) {
            m_rows = target;
        } else if (move->kind == Step::removed) {
            beginRemoveRows({}, int(move->position), int(move->position + move->count - 1));
            m_rows = target;
            endRemoveRows();
        } else {
            beginInsertRows({}, int(move->position), int(move->position + move->count - 1));
            m_rows = target;
            endInsertRows();
        }
        for (const Step &step : *steps) {
            if (step.kind == Step::changed)
                emitChanged(step);
        }
        return true;
    }
    for (const Step &step : *steps) {
        switch (step.kind) {
        case Step::changed:
            for (qsizetype k = step.position; k < step.position + step.count; ++k)
                m_rows[k] = target.at(k);
            emitChanged(step);
            break;
        case Step::removed:
            beginRemoveRows({}, int(step.position), int(step.position + step.count - 1));
            m_rows.remove(step.position, step.count);
            endRemoveRows();
            break;
        case Step::inserted:
            beginInsertRows({}, int(step.position), int(step.position + step.count - 1));
            m_rows.insert(step.position, step.count, EmailThreadRowModel());
            for (qsizetype k = step.position; k < step.position + step.count; ++k)
                m_rows[k] = target.at(k);
            endInsertRows();
            break;
        }
    }
    return true;
}

QString EmailThreadRowListModel::threadID(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).id() : QString();
}

int EmailThreadRowListModel::rowOf(const QString &threadID) const
{
    const auto position = m_result.index(threadID);
    return position ? int(*position) : -1;
}

int EmailThreadRowListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant EmailThreadRowListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EmailThreadRowFields &row = *m_rows.at(index.row());
    const EmailThreadProjection &thread = *row.thread;
    switch (Role(role)) {
    case ThreadIDRole: return thread.id;
    case SubjectRole: return thread.subject.toString();
    case SenderRole: return thread.sender;
    case ProviderRole: return toRaw(thread.provider);
    case AccountIDRole: return thread.accountId;
    case PreviewRole: return row.preview.toString();
    case DateLabelRole: return row.dateLabel;
    case SectionIDRole: return row.sectionID();
    case SectionTitleRole: return row.sectionTitle();
    case AccountLabelRole: return row.accountLabel();
    case ProviderLabelRole: return row.providerLabel();
    case AccountColorCodeRole: return row.accountColorCode();
    case AccountColorRole: return EmailAccountAccent::color(row.accountColorCode());
    case SenderDisplayNameRole: return row.senderDisplayName();
    case SenderEmailRole: return row.senderEmail().value_or(QString());
    case SenderDomainRole: return row.senderDomain().value_or(QString());
    case SenderDomainBrandRole: return row.senderDomainBrand().value_or(QString());
    case SenderInitialsRole: return row.senderInitials();
    case AvatarKeyRole: return row.avatarKey();
    case IsUnreadRole: return thread.isUnread;
    case IsFlaggedRole: return thread.isFlagged;
    case AttachmentCountRole: return thread.attachmentCount;
    case LastUserActionRole: return thread.lastUserAction ? toRaw(thread.lastUserAction->kind) : QString();
    case SenderLineRole: return EmailThreadRowText::senderLine(row);
    case AccountIndicatorRole: return EmailThreadRowText::accountIndicator(row.accountLabel());
    case AttachmentTextRole: return EmailThreadRowText::attachmentCount(thread.attachmentCount);
    case HelpTextRole: return EmailThreadRowText::helpText(row);
    case AccessibleLabelRole: return EmailThreadRowText::accessibilityLabel(row);
    }
    return {};
}

QHash<int, QByteArray> EmailThreadRowListModel::roleNames() const
{
    return {
        {ThreadIDRole, "threadID"_ba},
        {SubjectRole, "subject"_ba},
        {SenderRole, "sender"_ba},
        {ProviderRole, "provider"_ba},
        {AccountIDRole, "accountID"_ba},
        {PreviewRole, "preview"_ba},
        {DateLabelRole, "dateLabel"_ba},
        {SectionIDRole, "sectionID"_ba},
        {SectionTitleRole, "sectionTitle"_ba},
        {AccountLabelRole, "accountLabel"_ba},
        {ProviderLabelRole, "providerLabel"_ba},
        {AccountColorCodeRole, "accountColorCode"_ba},
        {AccountColorRole, "accountColor"_ba},
        {SenderDisplayNameRole, "senderDisplayName"_ba},
        {SenderEmailRole, "senderEmail"_ba},
        {SenderDomainRole, "senderDomain"_ba},
        {SenderDomainBrandRole, "senderDomainBrand"_ba},
        {SenderInitialsRole, "senderInitials"_ba},
        {AvatarKeyRole, "avatarKey"_ba},
        {IsUnreadRole, "isUnread"_ba},
        {IsFlaggedRole, "isFlagged"_ba},
        {AttachmentCountRole, "attachmentCount"_ba},
        {LastUserActionRole, "lastUserAction"_ba},
        {SenderLineRole, "senderLine"_ba},
        {AccountIndicatorRole, "accountIndicator"_ba},
        {AttachmentTextRole, "attachmentText"_ba},
        {HelpTextRole, "helpText"_ba},
        {AccessibleLabelRole, "accessibleLabel"_ba},
    };
}

} // namespace halvic
