#pragma once

#include "db/store.h"
#include "main/job_slot.h"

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

private:
    void take_finished();

    std::filesystem::path m_folder;
    std::optional<Store> m_store;
    JobSlot<SearchRun> m_slot;
    std::optional<SearchHits> m_last;
    bool m_forget_on_return { false };
};
