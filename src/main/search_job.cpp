#include "main/search_job.h"

namespace {

// The limit the results page shows.
constexpr std::int64_t search_limit = 200;

}

void SearchJob::take_finished()
{
    poll_job(m_slot, [this](std::optional<SearchRun> run) {
        // A thread that ended without an answer leaves nothing; the next frame starts again.
        if (!run)
            return;
        if (m_forget_on_return) {
            m_forget_on_return = false;
            return;
        }
        m_store = std::move(run->store);
        m_last = std::move(run->found);
    });
}

const SearchHits* SearchJob::hits_for(std::string_view text)
{
    take_finished();
    if (!m_slot) {
        start_job(m_slot, [store = std::move(m_store), folder = m_folder, text = std::string(text)]() mutable {
            if (!store) {
                // A connection that cannot open finds nothing, as a failed listing does.
                if (auto opened = Store::open_in(folder))
                    store = std::move(*opened);
            }
            SearchRun run;
            run.found.text = text;
            if (store)
                run.found.hits = store->search_chunks(text, search_limit);
            run.store = std::move(store);
            return run;
        });
        m_store.reset();
    }
    if (m_last && m_last->text == text)
        return &*m_last;
    return nullptr;
}

void SearchJob::forget()
{
    take_finished();
    m_last.reset();
    m_store.reset();
    if (m_slot)
        m_forget_on_return = true;
}

bool SearchJob::busy()
{
    take_finished();
    return m_slot.has_value();
}
