-- The first write claims the id for whoever holds its write secret.
INSERT INTO page_blobs (id, kind, write_digest, data, saved_ms) VALUES ($1, $2, $3, $4, $5)
ON CONFLICT (id) DO NOTHING
