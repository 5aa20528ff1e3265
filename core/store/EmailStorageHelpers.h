#pragma once

#include "concurrency/ParallelChunks.h"
#include "foundation/UserFacingError.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>

#include <algorithm>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace halvic {

/// The text shown to a person for any failure that reaches a view: a user-facing error's own
/// sentence exactly as given (also when empty), otherwise the platform's description of it.
QString emailDisplayMessage(const std::exception &error);
QString emailDisplayMessage(std::exception_ptr error);

/// A blank text counts as no text: leading and trailing Unicode spaces and line breaks are
/// removed, and what is left is returned only when it is not empty.
std::optional<QString> trimmedNonEmpty(const QString &text);
/// The text trimmed as `trimmedNonEmpty` trims it, or an empty text.
QString trimmedOrEmpty(const QString &text);

/// The one shared mail workspace whose local state the stores open.
struct EmailSharedWorkspaceFiles
{
    static inline const QString workspaceID = QStringLiteral("personal-inbox-zovo-v1");
};

/// Where the shared workspace's state folder is.
struct EmailSharedStorageLocation
{
    QUrl rootURL;

    bool operator==(const EmailSharedStorageLocation &) const = default;
};

/// A failure of the file system (create, read, write, rename or remove), with the platform's text.
class EmailFileSystemError : public UserFacingError
{
public:
    EmailFileSystemError(QString path, QString reason);
    QString displayMessage() const override { return m_reason; }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    QString m_reason;
};

namespace storage {

/// Creates `path` and every missing folder above it, readable by the owner only, since they
/// hold one person's mail. An existing folder is left as it is.
void createPrivateDirectory(const QString &path);

/// Replaces the file at `path` in one rename, so a reader sees either the old or the new file.
/// The file is readable by the owner only; its folder is created when missing.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

/// Reads the whole file; throws EmailFileSystemError when it is missing or unreadable.
QByteArray readFile(const QString &path);

/// Reorders `elements` so that position i holds what position `order[i]` held, moving each
/// element along its cycle of the permutation instead of building a second list: a load of
/// every stored record then never holds two lists of them. `order` must be a permutation of
/// the positions of `elements`; it is used up (left as the identity).
template<typename List, typename Position>
void permuteInPlace(List &elements, std::vector<Position> &order)
{
    for (qsizetype start = 0; start < qsizetype(order.size()); ++start) {
        if (qsizetype(order[size_t(start)]) == start)
            continue;
        auto carried = std::move(elements[start]);
        qsizetype current = start;
        for (;;) {
            const qsizetype source = qsizetype(order[size_t(current)]);
            order[size_t(current)] = Position(current);
            if (source == start) {
                elements[current] = std::move(carried);
                break;
            }
            elements[current] = std::move(elements[source]);
            current = source;
        }
    }
}

namespace detail {

/// The moves of permuteInPlaceInParallel. Cycles are independent of each other; a cycle longer
/// than `stretch` moves (a shuffled list has a few that take most of it) is cut into stretches
/// that run side by side, each stretch's first element put aside beforehand for the stretch
/// before it, which ends by taking it. Only those few elements are held twice, never a second
/// list.
template<typename List, typename Position>
class ParallelPermutation
{
public:
    ParallelPermutation(List &elements, std::vector<Position> &order, qsizetype stretch, QThreadPool *pool)
        : m_elements(elements)
        , m_order(order)
        , m_stretch(stretch)
        , m_pool(pool)
    {
    }

    void run()
    {
        findStretches();
        putAside();
        cutIntoChunks();
        runChunksInParallel(
            qsizetype(m_chunkEnds.size()), [this](qsizetype chunk) { moveChunk(chunk); }, m_pool);
    }

private:
    using Element = std::remove_cvref_t<decltype(*std::declval<List &>().data())>;

    /// From `begin`, `moves` moves along its cycle. A whole cycle (`takes` < 0) ends with the
    /// element it took from its start; a stretch of a longer one with the element put aside in
    /// `m_aside[takes]`, the next stretch's first.
    struct Stretch
    {
        qsizetype begin;
        qsizetype moves;
        qsizetype takes;
    };

    void findStretches()
    {
        const qsizetype count = qsizetype(m_order.size());
        std::vector<bool> seen(size_t(count), false);
        for (qsizetype start = 0; start < count; ++start) {
            if (seen[size_t(start)] || qsizetype(m_order[size_t(start)]) == start)
                continue;
            qsizetype length = 0;
            qsizetype current = start;
            do {
                seen[size_t(current)] = true;
                current = qsizetype(m_order[size_t(current)]);
                ++length;
            } while (current != start);
            if (length <= m_stretch)
                m_stretches.push_back({start, length, -1});
            else
                cutCycle(start, length);
        }
    }

    void cutCycle(qsizetype start, qsizetype length)
    {
        const size_t first = m_stretches.size();
        const qsizetype firstAside = qsizetype(m_asideFrom.size());
        qsizetype current = start;
        for (qsizetype done = 0; done < length; done += m_stretch) {
            const qsizetype moves = std::min(m_stretch, length - done);
            m_asideFrom.push_back(current);
            // Taken by the stretch before; the last stretch takes the cycle's first one.
            m_stretches.push_back({current, moves, -1});
            for (qsizetype step = 0; step < moves; ++step)
                current = qsizetype(m_order[size_t(current)]);
        }
        for (size_t piece = first; piece < m_stretches.size(); ++piece)
            m_stretches[piece].takes =
                piece + 1 < m_stretches.size() ? firstAside + qsizetype(piece - first) + 1 : firstAside;
    }

    void putAside()
    {
        // Detached here, once: a list shared with another would be copied by whichever thread
        // first wrote into it.
        m_slots = m_elements.data();
        m_aside.resize(m_asideFrom.size());
        for (size_t slot = 0; slot < m_asideFrom.size(); ++slot)
            m_aside[slot] = std::move(m_slots[m_asideFrom[slot]]);
    }

    void cutIntoChunks()
    {
        // Chunks of about equal moves, several a thread so that one slow thread holds up little.
        const qsizetype perChunk =
            std::max(m_stretch, qsizetype(m_order.size()) / (4 * qsizetype(m_pool->maxThreadCount())));
        qsizetype moves = 0;
        for (size_t piece = 0; piece < m_stretches.size(); ++piece) {
            moves += m_stretches[piece].moves;
            if (moves >= perChunk || piece + 1 == m_stretches.size()) {
                m_chunkEnds.push_back(piece + 1);
                moves = 0;
            }
        }
    }

    void moveChunk(qsizetype chunk)
    {
        const size_t end = m_chunkEnds[size_t(chunk)];
        for (size_t piece = chunk == 0 ? 0 : m_chunkEnds[size_t(chunk - 1)]; piece < end; ++piece)
            moveStretch(m_stretches[piece]);
    }

    void moveStretch(const Stretch &at)
    {
        Element *const slots = m_slots;
        Position *const order = m_order.data();
        // A whole cycle's first element is carried here, as permuteInPlace carries it.
        Element carried;
        if (at.takes < 0)
            carried = std::move(slots[at.begin]);
        Element &last = at.takes < 0 ? carried : m_aside[size_t(at.takes)];
        qsizetype current = at.begin;
        for (qsizetype step = 1; step <= at.moves; ++step) {
            const qsizetype source = qsizetype(order[size_t(current)]);
            order[size_t(current)] = Position(current);
            slots[current] = std::move(step == at.moves ? last : slots[source]);
            current = source;
        }
    }

    List &m_elements;
    std::vector<Position> &m_order;
    const qsizetype m_stretch;
    QThreadPool *const m_pool;
    std::vector<Stretch> m_stretches;
    /// Where each element put aside came from, and the element.
    std::vector<qsizetype> m_asideFrom;
    std::vector<Element> m_aside;
    std::vector<size_t> m_chunkEnds;
    Element *m_slots = nullptr;
};

} // namespace detail

/// The same as permuteInPlace, on the threads of `pool` as they come free: a whole mailbox's
/// records moved along one thread's cycles kept every other core idle on the way to the list.
/// Cycles run side by side, a long one cut into stretches (detail::ParallelPermutation).
template<typename List, typename Position>
void permuteInPlaceInParallel(List &elements, std::vector<Position> &order, qsizetype stretch = 8192,
                              QThreadPool *pool = QThreadPool::globalInstance())
{
    const qsizetype count = qsizetype(order.size());
    stretch = std::max<qsizetype>(stretch, 1);
    if (count < 2 * stretch || !pool || pool->maxThreadCount() < 2) {
        permuteInPlace(elements, order);
        return;
    }
    detail::ParallelPermutation<List, Position>(elements, order, stretch, pool).run();
}

} // namespace storage

} // namespace halvic
