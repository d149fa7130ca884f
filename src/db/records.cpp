/*
 * Converts each ChunkKind to and from the exact text its kind column stores.
 */
#include "db/records.h"

#include "base/text.h"

std::string_view chunk_kind_text(ChunkKind kind)
{
    switch (kind) {
    case ChunkKind::Activity:
        return chunk_kind::activity;
    case ChunkKind::Idle:
        return chunk_kind::idle;
    case ChunkKind::Untracked:
        return chunk_kind::untracked;
    case ChunkKind::Manual:
        break;
    }
    return chunk_kind::manual;
}

std::expected<ChunkKind, std::string> chunk_kind_from_text(std::string_view text)
{
    // Matches against chunk_kind_text for each kind, so the two conversions cannot disagree. For
    // example, "idle" gives Idle, while "Idle" is an error.
    for (ChunkKind kind : { ChunkKind::Activity, ChunkKind::Idle, ChunkKind::Untracked, ChunkKind::Manual })
        if (text == chunk_kind_text(kind))
            return kind;
    return std::unexpected(format_text("unknown kind of time \"{}\"", text));
}
