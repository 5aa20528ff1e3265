/*
 * Feeds QML views one row per thread and turns each new derivation result into row signals, with a
 * model reset as the fallback. While a stored image is shown, setResult matches its rows to the
 * result by their common start and end. Otherwise StepPlanner walks the old and new rows side by
 * side and applyStepwise carries out the plan. The rows the views know live in m_rows, and
 * m_result stays the old result until the signals are out, because planning compares against it.
 * Reads go to the image while one is set, so its reset must fall between the begin and end calls
 * when the number of rows changes.
 */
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

void EmailThreadRowListModel::setResult(EmailAllMailDerivationResult result, QList<quint64> rowHashes, ImageMatch match)
{
    // Taken first because count() reads the image while one is shown and m_rows afterwards, so a
    // later call would compare the new size with itself.
    const qsizetype before = count();
    if (m_image) {
        m_resultAgreedWithImage = false;
        // A false return comes before the image, the rows or any signal is touched, so the reset
        // below starts from the state the views still know.
        if (!movedFromImage(result, rowHashes, match)) {
            beginResetModel();
            m_image.reset();
            // The rows are read before the move on the next line, which gives the result's
            // contents away.
            m_rows = result.rows();
            m_result = std::move(result);
            endResetModel();
        } else {
            m_result = std::move(result);
        }
        if (m_rows.size() != before)
            Q_EMIT countChanged();
        return;
    }
    // Planning reads m_result as the current result, so the new one is moved in only after the
    // steps are done.
    if (!applyStepwise(result)) {
        beginResetModel();
        m_rows = result.rows();
        m_result = std::move(result);
        endResetModel();
    } else {
        // Rows equal in value but not sharing fields get no step, so after several steps m_rows
        // may still hold the old objects. Taking the result's own list lets the next plan match
        // its rows by pointer.
        m_rows = result.rows();
        m_result = std::move(result);
    }
    if (m_rows.size() != before)
        Q_EMIT countChanged();
}

void EmailThreadRowListModel::showImage(EmailListRowImage image)
{
    // m_rows and m_result stay as they are under the image; dropImage only has to clear the image
    // to bring them back.
    const qsizetype before = count();
    beginResetModel();
    m_image = std::move(image);
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

void EmailThreadRowListModel::dropImage()
{
    if (!m_image)
        return;
    const qsizetype before = count();
    beginResetModel();
    m_image.reset();
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

// Example: image rows A B C D and result A X D give prefix 1, suffix 1, removed 2, inserted 1 and
// replaced 1. Row 2 is removed, then row 1 is announced as changed from B to X. Returns false when
// there are too many separate changed runs.
bool EmailThreadRowListModel::movedFromImage(const EmailAllMailDerivationResult &next, const QList<quint64> &rowHashes,
                                             ImageMatch match)
{
    const EmailListRowImage &image = *m_image;
    const QList<EmailThreadRowModel> &target = next.rows();
    const bool byHashes = match == ImageMatch::byHashes;
    // Hashes passed in count only if there is one for each result row; otherwise they are made
    // here. In the sameStore case the list is never read, so nothing is computed.
    const QList<quint64> hashes =
        !byHashes || rowHashes.size() == target.size() ? rowHashes : EmailListRowImage::rowHashes(next);
    // Whether a row kept at its place differs from the image's.
    const auto differs = [&](qsizetype from, qsizetype row) {
        if (byHashes)
            return image.rowHash(from) != hashes.at(row);
        // A null changedRow means the image did not take this row from the store's changes, so
        // under sameStore it counts as equal without a comparison.
        const EmailThreadRowModel *changed = image.changedRow(from);
        return changed && !(*changed == target.at(row));
    };
    const qsizetype shown = image.size();
    const qsizetype wanted = target.size();
    // The rows that keep their thread at both ends; between them the image's rows give way to
    // the result's, in place as far as both have rows and by one remove or insert for the rest.
    qsizetype prefix = 0;
    while (prefix < std::min(shown, wanted) && image.threadIDView(prefix) == target.at(prefix).id())
        ++prefix;
    qsizetype suffix = 0;
    // The bound leaves out rows already counted in the prefix. With image A and result A A, the
    // prefix is 1 and the suffix must stay 0, or removed would come out as -1.
    while (suffix < std::min(shown, wanted) - prefix
           && image.threadIDView(shown - 1 - suffix) == target.at(wanted - 1 - suffix).id())
        ++suffix;
    const qsizetype removed = shown - prefix - suffix;
    const qsizetype inserted = wanted - prefix - suffix;
    const qsizetype replaced = std::min(removed, inserted);

    // The changed rows, by their position in the result.
    QList<Step> changed;
    // Positions arrive in ascending order, so a neighbour of the last run extends it and a whole
    // block of changed rows costs one signal.
    const auto note = [&changed](qsizetype position) {
        if (!changed.isEmpty() && changed.last().position + changed.last().count == position)
            ++changed.last().count;
        else
            changed.append({Step::changed, position, 1});
    };
    for (qsizetype row = 0; row < wanted; ++row) {
        const bool kept = row < prefix || row >= wanted - suffix;
        if (kept) {
            // Rows of the suffix are aligned by their distance from the end: with 3 rows wanted
            // and 4 shown, result row 2 is image row 3.
            const qsizetype from = row < prefix ? row : row - wanted + shown;
            if (differs(from, row))
                note(row);
        } else if (row < prefix + replaced) {
            // A replaced row shows another thread at the same position, so it is announced as
            // changed without a comparison. Rows beyond these are covered by the insert.
            note(row);
        }
        // The limit counts runs, not rows: a thousand adjacent changed rows are a single step.
        if (changed.size() > maximumSteps)
            return false;
    }

    // The begin call must run while count() still gives the image's size, and the end call once it
    // gives the result's. Resetting m_image also ends the life of `image` and of what `differs`
    // reads, which is why the changed runs were collected beforehand.
    if (removed > inserted) {
        beginRemoveRows({}, int(prefix + replaced), int(prefix + removed - 1));
        m_image.reset();
        m_rows = target;
        endRemoveRows();
    } else if (inserted > removed) {
        beginInsertRows({}, int(prefix + replaced), int(prefix + inserted - 1));
        m_image.reset();
        m_rows = target;
        endInsertRows();
    } else {
        m_image.reset();
        m_rows = target;
        // Set only where the sizes match; setResult cleared the flag beforehand, so a remove, an
        // insert or a reset leaves it false.
        m_resultAgreedWithImage = changed.isEmpty();
    }
    // Sent after the remove or insert, since the positions are those of the result's list.
    for (const Step &step : std::as_const(changed))
        Q_EMIT dataChanged(index(int(step.position)), index(int(step.position + step.count - 1)));
    return true;
}

// Holds references to the shown rows and both results, so it must not outlive them; plannedSteps
// uses it as a temporary. It only plans: no row is changed and no signal sent here.
class EmailThreadRowListModel::StepPlanner
{
public:
    StepPlanner(const QList<EmailThreadRowModel> &shown, const EmailAllMailDerivationResult &current,
                const EmailAllMailDerivationResult &next)
        : m_shown(shown)
        , m_current(current)
        , m_next(next)
        , m_target(next.rows())
    {
    }

    // An empty list means there is nothing to announce, while no value means a reset is needed.
    // The limit is checked again after the loop because the last insert and the closing flush can
    // each add a step.
    std::optional<QList<Step>> steps()
    {
        if (sharesEveryRow())
            return m_steps;
        while (m_i < m_shown.size() || m_j < m_target.size()) {
            if (m_steps.size() > maximumSteps)
                return std::nullopt;
            if (m_i == m_shown.size()) {
                if (!insertRest())
                    return std::nullopt;
                break;
            }
            if (!takeStep())
                return std::nullopt;
        }
        flushChanged();
        if (m_steps.size() > maximumSteps)
            return std::nullopt;
        return m_steps;
    }

private:
    // Rows shared with the last result are the same values: a patch of one row walks the rest
    // as pointer comparisons.
    bool sharesEveryRow() const
    {
        if (m_shown.size() != m_target.size())
            return false;
        qsizetype first = 0;
        while (first < m_target.size() && m_shown.at(first).sharesFields(m_target.at(first)))
            ++first;
        return first == m_target.size();
    }

    // Every shown row is placed: the rest join, unless one of them is shown already (a repeated
    // identifier). Asked of the shown rows, not of each joining row: a first screen grows into a
    // whole mailbox here.
    bool insertRest()
    {
        // A pending run of changed rows ends at m_j, so it has to be closed before m_j jumps to
        // the end.
        flushChanged();
        if (m_next.holdsAnyFrom(m_j, m_current))
            return false;
        m_steps.append({Step::inserted, m_j, m_target.size() - m_j});
        m_j = m_target.size();
        return true;
    }

    /// One step of the walk with shown rows left; false when single steps cannot say the change.
    bool takeStep()
    {
        // The cheap pointer test comes first; only rows that do not share their fields are
        // compared by identifier and value. An unchanged row also closes a run of changed ones,
        // since a run must be contiguous.
        if (m_j < m_target.size() && m_shown.at(m_i).sharesFields(m_target.at(m_j))) {
            flushChanged();
            ++m_i;
            ++m_j;
            return true;
        }
        if (m_j < m_target.size() && m_shown.at(m_i).id() == m_target.at(m_j).id()) {
            if (!(m_shown.at(m_i) == m_target.at(m_j))) {
                // Only the start of the run is kept; its length follows from m_j when flushChanged
                // closes it.
                if (m_changedFrom < 0)
                    m_changedFrom = m_j;
            } else {
                flushChanged();
            }
            ++m_i;
            ++m_j;
            return true;
        }
        flushChanged();
        // Removes are tried before inserts. From A B C to A X C, B is removed at position 1, then
        // X is inserted at position 1, and C matches again.
        if (!m_next.contains(m_shown.at(m_i).id())) {
            removeRun();
            return true;
        }
        if (m_j < m_target.size() && !m_current.contains(m_target.at(m_j).id())) {
            insertRun();
            return true;
        }
        // A row moved, or an identifier repeats: single steps cannot say it.
        return false;
    }

    // Takes neighbouring leaving rows in one step. m_j stays put, because the rows after the
    // removed ones move up to that very position.
    void removeRun()
    {
        qsizetype end = m_i + 1;
        while (end < m_shown.size() && !m_next.contains(m_shown.at(end).id()))
            ++end;
        m_steps.append({Step::removed, m_j, end - m_i});
        m_i = end;
    }

    // Mirror of removeRun: the joining rows become part of the finished front of the list, so m_j
    // moves past them while m_i waits at the same shown row.
    void insertRun()
    {
        qsizetype end = m_j + 1;
        while (end < m_target.size() && !m_current.contains(m_target.at(end).id()))
            ++end;
        m_steps.append({Step::inserted, m_j, end - m_j});
        m_j = end;
    }

    /// Closes the run of changed rows that ends where the walk stands.
    void flushChanged()
    {
        if (m_changedFrom >= 0) {
            m_steps.append({Step::changed, m_changedFrom, m_j - m_changedFrom});
            m_changedFrom = -1;
        }
    }

    const QList<EmailThreadRowModel> &m_shown;
    const EmailAllMailDerivationResult &m_current;
    const EmailAllMailDerivationResult &m_next;
    const QList<EmailThreadRowModel> &m_target;
    QList<Step> m_steps;
    // The walk keeps the list as it would stand equal to the target before m_j and to the shown
    // rows from m_i on, so m_j is the position of every step in the list as it stands.
    qsizetype m_i = 0;
    qsizetype m_j = 0;
    qsizetype m_changedFrom = -1;
};

std::optional<QList<EmailThreadRowListModel::Step>>
EmailThreadRowListModel::plannedSteps(const EmailAllMailDerivationResult &next) const
{
    return StepPlanner(m_rows, m_result, next).steps();
}

// Returns false before any change or signal, which lets setResult fall back to a reset.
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
        // Changed steps do not alter the list's length, so the one remove or insert keeps its
        // planned position even though the changes planned before it are announced later.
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
    // With several removes or inserts the order matters: each position counts in the list as the
    // earlier steps left it, so the steps cannot be reordered or merged afterwards.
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
            // Empty rows open the gap with a single shift of the tail and are filled before
            // endInsertRows, when views may start reading them.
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
    if (m_image)
        return row >= 0 && row < m_image->size() ? m_image->threadIDView(row).toString() : QString();
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).id() : QString();
}

int EmailThreadRowListModel::rowOf(const QString &threadID) const
{
    // An image's rows are only shown: no thread is found on them.
    if (m_image)
        return -1;
    // The lookup uses the result's index instead of scanning m_rows, which relies on both having
    // the same order.
    const auto position = m_result.index(threadID);
    return position ? int(*position) : -1;
}

int EmailThreadRowListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant EmailThreadRowListModel::data(const QModelIndex &index, int role) const
{
    // Rejects child indexes, indexes of other models and rows outside rowCount(), which follows
    // the image while one is shown. The unchecked row accesses below depend on this.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (m_image)
        return m_image->data(index.row(), role);
    return roleValue(m_rows.at(index.row()), Role(role));
}

// Uses no model state, so it can be called for a row that is in no model. Identifiers, flags and
// the raw sender come from the thread, the display texts from the row.
QVariant EmailThreadRowListModel::roleValue(const EmailThreadRowModel &shown, Role role)
{
    const EmailThreadRowFields &row = *shown;
    const EmailThreadProjection &thread = *row.thread;
    switch (role) {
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
    // Missing optional values become an empty string, so QML bindings get text and not undefined.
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
    // Reached for roles outside the enum, such as Qt::DisplayRole, which data() casts to Role
    // unchecked; the view gets an invalid value.
    return {};
}

// These names are what QML delegates bind to, so renaming one breaks them. The map replaces the
// base class's, so built-in names such as "display" are not offered; a new role needs an entry
// here and a case in roleValue.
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
