#include "EmailStoreLoadPipeline.h"

#include "core/model/StorageError.h"

#include <QtCore/QThreadPool>

#include <algorithm>

#include <sqlite3.h>

namespace halvic {

namespace {

/// How many of the pool's threads take part in one load: at most four, whatever the pool has.
/// The load has steps one thread at a time can take (the read of the rows, the merge of each
/// chunk's texts into the shared pool): past four threads the others mostly wait for those, and
/// every chunk more is one more merge. With fifteen threads on fifteen cores the whole load of
/// 250,000 messages took half as long again as with four.
int storeLoadThreadCount(const QThreadPool &pool)
{
    return std::clamp(pool.maxThreadCount(), 1, 4);
}

} // namespace

void EmailStoreLoadSchedule::RowWindow::clear()
{
    bytes.clear();
    ends.clear();
    readFailure = nullptr;
}

void EmailStoreLoadSchedule::Control::help()
{
    const std::function<void()> *joined = nullptr;
    {
        std::lock_guard lock(mutex);
        if (!work)
            return;
        joined = work;
        ++helping;
    }
    (*joined)();
    std::lock_guard lock(mutex);
    --helping;
    changed.notify_all();
}

void EmailStoreLoadSchedule::Control::end()
{
    std::unique_lock lock(mutex);
    work = nullptr;
    changed.wait(lock, [&] { return helping == 0; });
}

EmailStoreLoadSchedule::EmailStoreLoadSchedule(SQLiteStatement &statement, std::vector<qint64> &sortValues,
                                               EmailStringPool *pool, bool messages, qsizetype windowBytes)
    : m_pool(pool)
    , m_statement(statement)
    , m_sortValues(sortValues)
    , m_messages(messages)
    , m_threads(QThreadPool::globalInstance())
    , m_chunksPerWindow(2 * storeLoadThreadCount(*m_threads))
    , m_windowBytes(std::max<qsizetype>(1, windowBytes))
    , m_chunkPoolFree(size_t(m_chunksPerWindow), 1)
{
    if (pool) {
        for (qsizetype chunk = 0; chunk < m_chunksPerWindow; ++chunk)
            m_chunkPools.push_back(std::make_unique<EmailStringPool>(pool));
    }
}

EmailStoreLoadSchedule::~EmailStoreLoadSchedule() = default;

void EmailStoreLoadSchedule::startHelpers()
{
    // Queued, not only tried: a pool busy for a moment (a short job of another kind) still lends
    // its threads once they are free, instead of leaving the whole phase to this one. A helper
    // that starts after the phase has ended leaves at once.
    const std::shared_ptr<Control> control = m_control;
    for (qsizetype helper = 1; helper < std::min<qsizetype>(storeLoadThreadCount(*m_threads), m_chunksPerWindow);
         ++helper)
        m_threads->start([control] { control->help(); });
}

void EmailStoreLoadSchedule::readRows(RowWindow &window)
{
    window.clear();
    window.bytes.reserve(size_t(m_windowBytes));
    try {
        while (window.ends.empty()
               || qsizetype(window.bytes.size()) + m_longestRow <= qsizetype(window.bytes.capacity())) {
            const int result = m_statement.step();
            if (result == SQLITE_DONE) {
                m_readAll = true;
                return;
            }
            if (result != SQLITE_ROW)
                throw StorageError::generic();
            const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement.handle(), 1));
            const int length = sqlite3_column_bytes(m_statement.handle(), 1);
            if (!data || length <= 0)
                throw StorageError::unreadableRecord();
            m_sortValues.push_back(m_statement.columnInt64(0));
            m_longestRow = std::max<qsizetype>(m_longestRow, length);
            window.bytes.insert(window.bytes.end(), data, data + length);
            window.ends.push_back(qsizetype(window.bytes.size()));
        }
    } catch (...) {
        window.readFailure = std::current_exception();
        m_readAll = true;
    }
}

void EmailStoreLoadSchedule::readWindow(Window &window)
{
    readRows(*window.buffer);
    // Nothing else looks at a window until its read has ended. Its rows count only once there is
    // room for what their chunks find.
    const qsizetype rows = window.buffer->size();
    const qsizetype chunkCount = std::min(rows, m_chunksPerWindow);
    window.refusals.assign(size_t(chunkCount), {rows, nullptr});
    window.chunkDecoded.assign(size_t(chunkCount), 0);
    window.chunks.resize(size_t(chunkCount));
    window.rows = rows;
    window.chunkCount = chunkCount;
}

void EmailStoreLoadSchedule::adoptChunk(const Step &step, Window &window)
{
    // In the order the chunks were read, so the first copy of a text is the one kept. Chunks of
    // the next window go on decoding meanwhile: what they do not find yet they copy, and their
    // own merge finds it then.
    const qsizetype chunk = step.chunk;
    window.chunks[size_t(chunk)] = {window.first + window.rows * chunk / window.chunkCount,
                                    window.first + window.rows * (chunk + 1) / window.chunkCount,
                                    m_pool->adopt(*m_chunkPools[size_t(chunk)])};
}

void EmailStoreLoadSchedule::indexWindow(const Window &window)
{
    // In order, so a reply shares the first message with the identifier it answers.
    for (qsizetype position = window.first; position < window.first + window.rows; ++position)
        m_pool->messageRead(position);
}

EmailStoreLoadSchedule::Step EmailStoreLoadSchedule::onceAlone(Step step) const
{
    if (m_running > 0)
        return {Step::Wait};
    step.alone = true;
    return step;
}

EmailStoreLoadSchedule::Step EmailStoreLoadSchedule::next(qsizetype room)
{
    if (m_alone || m_broken)
        return {};
    if (!m_reading && !m_readAll && !hasFailed()
        && (m_windowsRead < 2 || m_windowsRead - 2 < m_firstWindow || isDecoded(window(m_windowsRead - 2))))
        return {Step::Read, m_windowsRead};
    // A window counts as read once its read has ended.
    if (!m_extending && m_windowsExtended < m_windowsRead - (m_reading ? 1 : 0)
        && m_windowsExtended <= m_failedWindow) {
        const Window &w = window(m_windowsExtended);
        const Step step{Step::Extend, m_windowsExtended};
        if (w.first + w.rows <= room)
            return step;
        return onceAlone(step);
    }
    if (m_pool) {
        const Step merge = nextMerge();
        if (merge.kind != Step::None)
            return merge;
    }
    return nextDecode();
}

EmailStoreLoadSchedule::Step EmailStoreLoadSchedule::nextMerge()
{
    // Windows before a failed one go on as usual: a chunk pool is free for the next window only
    // once merged, and every row before the failure must be decoded to tell which failure comes
    // first.
    const qsizetype mergeable = std::min(m_windowsExtended, m_failedWindow);
    while (m_adoptingWindow < mergeable && window(m_adoptingWindow).chunkCount == 0)
        ++m_adoptingWindow;
    if (!m_adopting && m_adoptingWindow < mergeable) {
        const Window &w = window(m_adoptingWindow);
        if (w.adopted < w.chunkCount && w.chunkDecoded[size_t(w.adopted)]) {
            const Step step{Step::Adopt, m_adoptingWindow, w.adopted};
            if (m_pool->canAdoptBesideLookups(*m_chunkPools[size_t(w.adopted)]))
                return step;
            return onceAlone(step);
        }
    }
    if (m_messages && !m_indexing && m_indexingWindow < mergeable) {
        const Window &w = window(m_indexingWindow);
        if (isDecoded(w)) {
            const Step step{Step::Index, m_indexingWindow};
            if (m_pool->canIndexBesideLookups(w.rows))
                return step;
            return onceAlone(step);
        }
    }
    for (qsizetype number = m_firstWindow; number < mergeable; ++number) {
        const Window &w = window(number);
        if (w.repointsOut < w.adopted && (!m_messages || w.indexed))
            return {Step::Repoint, number, w.repointsOut};
    }
    return {};
}

EmailStoreLoadSchedule::Step EmailStoreLoadSchedule::nextDecode() const
{
    for (qsizetype number = m_firstWindow; number < m_windowsExtended && number <= m_failedWindow; ++number) {
        const Window &w = m_windows[size_t(number - m_firstWindow)];
        if (w.decodesOut < w.chunkCount && (!m_pool || m_chunkPoolFree[size_t(w.decodesOut)]))
            return {Step::Decode, number, w.decodesOut};
    }
    return {};
}

void EmailStoreLoadSchedule::start(const Step &step)
{
    if (step.kind == Step::Read)
        m_windows.emplace_back();
    ++m_running;
    m_alone = step.alone;
    switch (step.kind) {
    case Step::Read:
        m_reading = true;
        window(step.window).buffer = &m_buffers[step.window % 2];
        ++m_windowsRead;
        break;
    case Step::Extend: m_extending = true; break;
    case Step::Adopt: m_adopting = true; break;
    case Step::Index: m_indexing = true; break;
    case Step::Repoint: ++window(step.window).repointsOut; break;
    case Step::Decode:
        ++window(step.window).decodesOut;
        if (m_pool)
            m_chunkPoolFree[size_t(step.chunk)] = 0;
        break;
    default: break;
    }
}

void EmailStoreLoadSchedule::finish(const Step &step, std::exception_ptr failure)
{
    --m_running;
    m_alone = false;
    Window &w = window(step.window);
    if (failure && !w.failure)
        w.failure = failure;
    if (failure)
        fail(step.window);
    switch (step.kind) {
    case Step::Read:
        m_reading = false;
        w.first = m_rowsRead;
        m_rowsRead += w.rows;
        if (w.buffer->readFailure)
            fail(step.window);
        break;
    case Step::Extend:
        w.extended = true;
        m_extending = false;
        ++m_windowsExtended;
        break;
    case Step::Decode:
        ++w.decodesDone;
        w.chunkDecoded[size_t(step.chunk)] = 1;
        if (w.refusals[size_t(step.chunk)].second)
            fail(step.window);
        if (!m_pool)
            m_chunkPoolFree[size_t(step.chunk)] = 1;
        break;
    case Step::Adopt: finishAdopt(step, w); break;
    case Step::Index:
        m_indexing = false;
        w.indexed = true;
        ++m_indexingWindow;
        break;
    case Step::Repoint: ++w.repointsDone; break;
    default: break;
    }
    retire();
}

void EmailStoreLoadSchedule::finishAdopt(const Step &step, Window &window)
{
    m_adopting = false;
    m_chunkPoolFree[size_t(step.chunk)] = 1;
    ++window.adopted;
    // A thread's chunk whose texts were all new has nothing to repoint.
    if (!m_messages && window.chunks[size_t(step.chunk)].adopted.isEmpty() && window.repointsOut == step.chunk) {
        ++window.repointsOut;
        ++window.repointsDone;
    }
    if (window.adopted == window.chunkCount)
        ++m_adoptingWindow;
}

void EmailStoreLoadSchedule::retire()
{
    while (!m_windows.empty() && m_firstWindow < m_failedWindow) {
        const Window &w = m_windows.front();
        const bool merged = !m_pool || (w.adopted == w.chunkCount && w.repointsDone == w.chunkCount);
        const bool indexed = !m_pool || !m_messages || w.indexed;
        if (!w.extended || !isDecoded(w) || !merged || !indexed)
            return;
        m_windows.pop_front();
        ++m_firstWindow;
        // A window without rows is let go as soon as it is read.
        m_adoptingWindow = std::max(m_adoptingWindow, m_firstWindow);
        m_indexingWindow = std::max(m_indexingWindow, m_firstWindow);
    }
}

void EmailStoreLoadSchedule::checkLoadEnded(qsizetype recordCount)
{
    if (m_broken)
        std::rethrow_exception(m_broken);
    if (hasFailed()) {
        // The load fails as a load row by row would: at the first row refused, or where reading
        // stopped after the rows before it.
        Window &w = window(m_failedWindow);
        const auto refused = std::min_element(w.refusals.cbegin(), w.refusals.cend(),
                                              [](const auto &a, const auto &b) { return a.first < b.first; });
        if (refused != w.refusals.cend() && refused->second)
            std::rethrow_exception(refused->second);
        if (w.buffer->readFailure)
            std::rethrow_exception(w.buffer->readFailure);
        std::rethrow_exception(w.failure);
    }
    // Every window read was finished: anything else is a fault here, never a partial list.
    if (!m_readAll || !m_windows.empty() || recordCount != m_rowsRead)
        throw StorageError::generic();
}

} // namespace halvic
