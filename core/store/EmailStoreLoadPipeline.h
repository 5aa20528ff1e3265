#pragma once

#include "EmailRecordStreamDecoder.h"
#include "EmailStringPool.h"
#include "SQLiteStatement.h"
#include "json/JsonReader.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QList>
#include <QtCore/QScopeGuard>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

class QThreadPool;

namespace halvic {

/// The part of a whole load of stored records that is the same for every kind: reading the rows
/// a window at a time, which step is ready next, and where each window stands.
///
/// Decoding costs far more than reading: rows are read a window at a time on one thread at a
/// time (the statement's), while the windows before are decoded in chunks. The threads taking
/// part stay for the whole load and take whatever step is ready next, so none waits on a
/// hand-out at every window, and the texts of one window are merged into the shared pool while
/// the next one decodes. Everything but a running step's own work is guarded by the control's
/// mutex.
class EmailStoreLoadSchedule
{
protected:
    /// Stored rows copied out of the database, one after the other, to be decoded once the
    /// statement has moved past them.
    struct RowWindow
    {
        std::vector<char> bytes;
        std::vector<qsizetype> ends;
        /// Why reading stopped after the window's last row, thrown once its rows are decoded: a
        /// row before it may be refused first.
        std::exception_ptr readFailure;

        qsizetype size() const { return qsizetype(ends.size()); }
        QByteArrayView row(qsizetype index) const
        {
            const qsizetype begin = index == 0 ? 0 : ends[size_t(index - 1)];
            return QByteArrayView(bytes.data() + begin, ends[size_t(index)] - begin);
        }
        void clear();
    };

    /// The records of one chunk of a window, and what they must change once their pool is adopted.
    struct DecodedChunk
    {
        qsizetype begin = 0;
        qsizetype end = 0;
        EmailStringPool::Adopted adopted;
    };

    /// One step of a whole load, handed to whichever thread taking part is free.
    struct Step
    {
        enum Kind { None, Wait, Read, Extend, Decode, Adopt, Index, Repoint };
        Kind kind = None;
        qsizetype window = 0;
        qsizetype chunk = 0;
        /// Whether nothing else may run beside it (it grows what the others read).
        bool alone = false;
    };

    /// Where one window of a whole load stands.
    struct Window
    {
        RowWindow *buffer = nullptr;
        qsizetype first = 0;
        qsizetype rows = 0;
        qsizetype chunkCount = 0;
        bool extended = false;
        qsizetype decodesOut = 0;
        qsizetype decodesDone = 0;
        std::vector<char> chunkDecoded;
        /// The first row each chunk refused and why (the earliest is the load's failure).
        std::vector<std::pair<qsizetype, std::exception_ptr>> refusals;
        qsizetype adopted = 0;
        std::vector<DecodedChunk> chunks;
        bool indexed = false;
        qsizetype repointsOut = 0;
        qsizetype repointsDone = 0;
        /// What else failed (only memory can).
        std::exception_ptr failure;
    };

    /// The threads of the pool that help a whole load. One that starts after the load has ended
    /// leaves at once; the load waits for every one that took part before it returns.
    struct Control
    {
        std::mutex mutex;
        std::condition_variable changed;
        const std::function<void()> *work = nullptr;
        qsizetype helping = 0;

        void help();
        void end();
    };

    /// Reads the rows of `statement` (sort value, payload), their dates into `sortValues`; with
    /// `pool`, merges each chunk's texts into it (and, for `messages`, indexes them there).
    EmailStoreLoadSchedule(SQLiteStatement &statement, std::vector<qint64> &sortValues, EmailStringPool *pool,
                           bool messages, qsizetype windowBytes);
    ~EmailStoreLoadSchedule();
    EmailStoreLoadSchedule(const EmailStoreLoadSchedule &) = delete;
    EmailStoreLoadSchedule &operator=(const EmailStoreLoadSchedule &) = delete;

    Window &window(qsizetype number) { return m_windows[size_t(number - m_firstWindow)]; }
    static bool isDecoded(const Window &window) { return window.decodesDone == window.chunkCount; }
    bool hasFailed() const { return m_failedWindow != std::numeric_limits<qsizetype>::max(); }
    /// The step ready next, with room for `room` records without moving them; None when there is
    /// none, Wait when one must wait for the steps running to end.
    Step next(qsizetype room);
    /// Marks a step handed out.
    void start(const Step &step);
    /// Marks a step done and hands on what it found.
    void finish(const Step &step, std::exception_ptr failure);
    /// Queues the pool's threads that help, each running the control's work.
    void startHelpers();
    /// Throws what ended the load early, or when it did not end with `recordCount` records read.
    void checkLoadEnded(qsizetype recordCount);

    /// The steps that need no record of their own; each runs with no lock held.
    void readWindow(Window &window);
    void adoptChunk(const Step &step, Window &window);
    void indexWindow(const Window &window);
    /// The pool chunk `chunk` of every window decodes over, or none.
    EmailStringPool *chunkPool(qsizetype chunk) const { return m_pool ? m_chunkPools[size_t(chunk)].get() : nullptr; }

    EmailStringPool *const m_pool;
    const std::shared_ptr<Control> m_control = std::make_shared<Control>();
    qsizetype m_running = 0;
    /// What went wrong handing steps out (only memory can): nothing more is handed out.
    std::exception_ptr m_broken;

private:
    void readRows(RowWindow &window);
    /// A step that must run alone is handed out once nothing else runs; until then nothing
    /// else starts.
    Step onceAlone(Step step) const;
    Step nextMerge();
    Step nextDecode() const;
    void fail(qsizetype number) { m_failedWindow = std::min(m_failedWindow, number); }
    void finishAdopt(const Step &step, Window &window);
    /// A window is finished once it needs nothing more: it is then let go, oldest first.
    void retire();

    SQLiteStatement &m_statement;
    std::vector<qint64> &m_sortValues;
    const bool m_messages;
    QThreadPool *const m_threads;
    const qsizetype m_chunksPerWindow;
    // Each chunk decodes over a pool of its own, which looks texts up in `m_pool` first. Chunk c
    // of every window decodes over the c-th pool, once the window before has been merged from it.
    std::vector<std::unique_ptr<EmailStringPool>> m_chunkPools;
    // Two windows' bytes at most: a window is read into the room of the one two before it, once
    // that one is decoded.
    RowWindow m_buffers[2];
    bool m_readAll = false;
    const qsizetype m_windowBytes;
    // Room is made once: a window that grew by doubling would hold twice what it reads.
    qsizetype m_longestRow = 0;

    // What each window read so far has been through, from the oldest not yet finished.
    std::deque<Window> m_windows;
    qsizetype m_firstWindow = 0;
    // How many windows were handed out to be read and extended, and whether one is being.
    qsizetype m_windowsRead = 0;
    bool m_reading = false;
    qsizetype m_windowsExtended = 0;
    bool m_extending = false;
    // The window whose chunks are merged next, and the one indexed next (messages).
    qsizetype m_adoptingWindow = 0;
    bool m_adopting = false;
    qsizetype m_indexingWindow = 0;
    bool m_indexing = false;
    // Whether the c-th chunk pool is free for the next window's chunk c.
    std::vector<char> m_chunkPoolFree;
    qsizetype m_rowsRead = 0;
    // The earliest window that failed: nothing after it is decoded, nothing more is merged.
    qsizetype m_failedWindow = std::numeric_limits<qsizetype>::max();
    // Set while a step that lets nothing run beside it waits for the others to end, or runs.
    bool m_alone = false;
};

/// A whole load of stored records of one kind into `records`, in the statement's order: the
/// schedule's steps, and those that make, decode and repoint the records themselves. Threads read
/// over a pool that indexed the messages note, in `listing` when given, which thread lists each
/// message.
template<typename T, typename Listing>
class EmailStoreLoadPipeline : private EmailStoreLoadSchedule
{
public:
    EmailStoreLoadPipeline(SQLiteStatement &statement, QList<T> &records, std::vector<qint64> &sortValues,
                           EmailStringPool *pool, Listing *listing, qsizetype windowBytes)
        : EmailStoreLoadSchedule(statement, sortValues, pool, areMessages, windowBytes)
        , m_records(records)
        , m_listing(listing)
        , m_slots(records.data())
    {
    }

    /// Runs the load on this thread and the pool's, and throws as a load row by row would.
    void run()
    {
        m_control->work = &m_work;
        startHelpers();
        takePart();
        m_control->end();
        checkLoadEnded(m_records.size());
    }

private:
    static constexpr bool areMessages = std::is_same_v<T, EmailMessageProjection>;
    static constexpr bool areThreads = std::is_same_v<T, EmailThreadProjection>;

    static T decodeRecord(QByteArrayView bytes, EmailStringPool *pool);
    /// Every thread taking part runs this until nothing is left or will be.
    void takePart();
    /// Runs a step, with no lock held. What it finds is kept in its window, or thrown.
    void runStep(const Step &step, Window &window, T *at);
    void extendRecords(const Window &window);
    void decodeChunk(const Step &step, Window &window, T *at);
    void repointChunk(const Step &step, const Window &window, T *at);

    QList<T> &m_records;
    Listing *const m_listing;
    /// Where the records stand, read by a step when it is handed out: only an extension that
    /// runs alone moves them.
    T *m_slots;
    const std::function<void()> m_work = [this] { takePart(); };
};

template<typename T, typename Listing>
T EmailStoreLoadPipeline<T, Listing>::decodeRecord(QByteArrayView bytes, EmailStringPool *pool)
{
    if constexpr (areMessages) {
        return EmailRecordStreamDecoder::message(bytes, pool);
    } else if constexpr (areThreads) {
        return EmailRecordStreamDecoder::thread(bytes, pool);
    } else {
        T record = T::fromJson(json::parse(bytes.toByteArray()));
        if (pool)
            pool->share(record);
        return record;
    }
}

template<typename T, typename Listing>
void EmailStoreLoadPipeline<T, Listing>::takePart()
{
    // The one that finds nothing ready while another still runs waits for it. Steps become ready
    // only when one ends, and the thread that ended it takes the next itself: it wakes one waiting
    // thread only if another step is ready beside its own, and that one does the same. Waking
    // every waiting thread at each step's end had them all contend for the lock to find, mostly,
    // nothing: on eight threads the load took as long as on two.
    std::unique_lock lock(m_control->mutex);
    for (;;) {
        Step step = next(m_records.capacity());
        if (step.kind == Step::None && m_running == 0) {
            m_control->changed.notify_all();
            return;
        }
        if (step.kind == Step::None || step.kind == Step::Wait) {
            m_control->changed.wait(lock);
            continue;
        }
        try {
            start(step);
        } catch (...) {
            m_broken = std::current_exception();
            continue;
        }
        const Step::Kind besides = next(m_records.capacity()).kind;
        if (besides != Step::None && besides != Step::Wait)
            m_control->changed.notify_one();
        Window &w = window(step.window);
        T *const at = m_slots;
        lock.unlock();
        std::exception_ptr failure;
        try {
            runStep(step, w, at);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (step.kind == Step::Extend)
            m_slots = m_records.data();
        finish(step, failure);
    }
}

template<typename T, typename Listing>
void EmailStoreLoadPipeline<T, Listing>::runStep(const Step &step, Window &window, T *at)
{
    switch (step.kind) {
    case Step::Read: readWindow(window); break;
    case Step::Extend: extendRecords(window); break;
    case Step::Decode: decodeChunk(step, window, at); break;
    case Step::Adopt: adoptChunk(step, window); break;
    case Step::Index: indexWindow(window); break;
    case Step::Repoint: repointChunk(step, window, at); break;
    default: break;
    }
}

template<typename T, typename Listing>
void EmailStoreLoadPipeline<T, Listing>::extendRecords(const Window &window)
{
    // Making the slots touches fresh memory, which costs as much as a fair part of decoding:
    // done while the window before is decoded. Only within the room reserved, unless nothing
    // else runs, so the records never move while chunks write them.
    m_records.resize(window.first + window.rows);
}

template<typename T, typename Listing>
void EmailStoreLoadPipeline<T, Listing>::decodeChunk(const Step &step, Window &window, T *at)
{
    EmailStringPool *const pool = chunkPool(step.chunk);
    if (pool)
        pool->reserveAsBefore();
    // A thread's members are found while it is decoded: noting where they stand then costs
    // nothing beside it, and spares a change the walk of every thread for its own.
    std::vector<qint32> found;
    const bool lists = areThreads && m_listing && pool;
    if (lists)
        pool->noteMembersInto(&found);
    const auto notingEnds = qScopeGuard([&] {
        if (lists)
            pool->noteMembersInto(nullptr);
    });
    const qsizetype end = window.rows * (step.chunk + 1) / window.chunkCount;
    for (qsizetype row = window.rows * step.chunk / window.chunkCount; row < end; ++row) {
        try {
            found.clear();
            at[window.first + row] = decodeRecord(window.buffer->row(row), pool);
            if constexpr (areThreads) {
                if (lists)
                    m_listing->note(at[window.first + row], qint32(window.first + row), found);
            }
        } catch (...) {
            window.refusals[size_t(step.chunk)] = {row, std::current_exception()};
            return;
        }
    }
}

template<typename T, typename Listing>
void EmailStoreLoadPipeline<T, Listing>::repointChunk(const Step &step, const Window &window, T *at)
{
    const DecodedChunk &chunk = window.chunks[size_t(step.chunk)];
    for (qsizetype position = chunk.begin; position < chunk.end; ++position) {
        if (!chunk.adopted.isEmpty())
            chunk.adopted.repoint(at[position]);
        if constexpr (areMessages)
            m_pool->shareAnswered(at[position]);
    }
}

} // namespace halvic
