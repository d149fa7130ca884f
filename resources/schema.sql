-- The latest shape, written at once into a new database; schema.cpp migrates earlier ones.
-- open is 1 on the recorder's newest chunks, whose end may still move each second: they stay out of the
-- indexes on the end until enough of them are closed together, so an extension rewrites the row alone.
CREATE TABLE IF NOT EXISTS chunk (
    id INTEGER PRIMARY KEY,
    start_ts INTEGER NOT NULL,
    end_ts INTEGER NOT NULL,
    app TEXT NOT NULL DEFAULT '',
    title TEXT NOT NULL DEFAULT '',
    exe_hash TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL DEFAULT 'activity',
    project_id INTEGER,
    task_id INTEGER,
    open INTEGER
);
CREATE INDEX IF NOT EXISTS chunk_start ON chunk(start_ts);
-- Lets a range query read only the range instead of all earlier history, and lets the sums over a range
-- read this index alone, without each row's encrypted texts.
CREATE INDEX IF NOT EXISTS chunk_span ON chunk(end_ts, start_ts, kind, project_id, task_id) WHERE open IS NULL;
-- The filed chunks alone: the filed time of a range (Client Brief) reads this index and nothing else.
CREATE INDEX IF NOT EXISTS chunk_filed ON chunk(end_ts, start_ts, project_id, task_id, kind)
WHERE project_id IS NOT NULL AND kind IN ('activity','manual') AND open IS NULL;
-- Finds the few chunks long enough to reach into a range from far before it. Only those are in it, so
-- extending a shorter chunk leaves it alone.
CREATE INDEX IF NOT EXISTS chunk_length ON chunk(end_ts - start_ts) WHERE end_ts - start_ts > 86400 AND open IS NULL;
-- The open chunks, which every range read adds to what the indexes above give.
CREATE INDEX IF NOT EXISTS chunk_open ON chunk(start_ts) WHERE open IS NOT NULL;
CREATE TABLE IF NOT EXISTS project (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    name_hash TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS project_name_hash ON project(name_hash);
CREATE TABLE IF NOT EXISTS auto_rule (
    exe_hash TEXT NOT NULL,
    project_id INTEGER NOT NULL,
    PRIMARY KEY (exe_hash, project_id)
);
CREATE TABLE IF NOT EXISTS app_rule (
    exe_hash TEXT PRIMARY KEY,
    exe TEXT NOT NULL DEFAULT '',
    app TEXT NOT NULL DEFAULT '',
    level TEXT NOT NULL DEFAULT 'full'
);
CREATE TABLE IF NOT EXISTS setting (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS task (
    id INTEGER PRIMARY KEY,
    project_id INTEGER NOT NULL,
    name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cal_event (
    id INTEGER PRIMARY KEY,
    start_ts INTEGER NOT NULL,
    end_ts INTEGER NOT NULL,
    summary TEXT NOT NULL DEFAULT '',
    uid_hash TEXT NOT NULL UNIQUE
);
CREATE INDEX IF NOT EXISTS cal_start ON cal_event(start_ts);
-- Finds the few meetings long enough to reach into a range from more than a day before it, so a range read walks
-- cal_start from a day before the range instead of from the first meeting ever stored.
CREATE INDEX IF NOT EXISTS cal_length ON cal_event(end_ts - start_ts) WHERE end_ts - start_ts > 86400;
-- One row: the edits of existing chunks and the chunks added by hand, counted by whichever connection made them
-- (src/db/edit_counter.h). What a window keeps of the chunks is checked against it.
CREATE TABLE IF NOT EXISTS edit_counter (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    edits INTEGER NOT NULL
);
INSERT OR IGNORE INTO edit_counter(id,edits) VALUES(1,0);
