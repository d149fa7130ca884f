#pragma once

#include "db/records.h"
#include "db/search.h"
#include "db/store.h"
#include "state/job_slot.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Timeline's search, run on a connection of its own on another thread: the first search of a text reads all
// of history, which must not hold the window's frames. The connection keeps what its searches decrypted, so the
// search of the same text that runs again every frame, to take in what the recorder wrote, costs little. Its
// hits are exactly those of search_chunks on the window's connection at the moment the search ran.
//
//     if (const SearchHits* found = app.search.hits_for(app.search_text)) draw(found->hits);  // text not blank
//     else ... still searching
//     app.search.forget();                                                                      // text went blank
struct SearchHits {
    std::string text;
    std::vector<TimeChunk> hits;
};

// What goes to the search thread and comes back from it.
struct SearchRun {
    std::optional<Store> store;
    SearchHits found;
};

class SearchJob {
public:
    // The limit the results page shows.
    static constexpr std::size_t search_limit = 200;

    explicit SearchJob(std::filesystem::path data_folder) : m_folder(std::move(data_folder)) { }
    SearchJob(SearchJob&&) = default;
    SearchJob& operator=(SearchJob&&) = default;

    // Takes a finished search, starts the next search of this text when none runs, and gives the newest hits of
    // exactly this text, or nothing until its first search has finished.
    const SearchHits* hits_for(std::string_view text);
    // Drops the hits and everything the searches decrypted (at once, or when the running search comes back).
    void forget();
    // Takes a finished search; true while one runs.
    bool busy();
    // The first search of this text has not finished yet.
    bool waiting_for(std::string_view text) const { return !(m_last && m_last->text == text); }

private:
    void take_finished();

    std::filesystem::path m_folder;
    std::optional<Store> m_store;
    JobSlot<SearchRun> m_slot;
    std::optional<SearchHits> m_last;
    bool m_forget_on_return { false };
};

inline void SearchJob::take_finished()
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

inline const SearchHits* SearchJob::hits_for(std::string_view text)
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
                run.found.hits = search_chunks(*store, text, search_limit);
            run.store = std::move(store);
            return run;
        });
        m_store.reset();
    }
    if (m_last && m_last->text == text)
        return &*m_last;
    return nullptr;
}

inline void SearchJob::forget()
{
    take_finished();
    m_last.reset();
    m_store.reset();
    if (m_slot)
        m_forget_on_return = true;
}

inline bool SearchJob::busy()
{
    take_finished();
    return m_slot.has_value();
}
