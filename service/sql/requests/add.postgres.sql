-- Kept until the retention pass; the window's end ($3) is SQLite's.
INSERT INTO requests (subject, at_ms) VALUES ($1, $2)
