-- A channel named again (a resend) keeps the times it last notified and whether it was stopped.
INSERT INTO page_channels (notify_id, address, until_ms) VALUES ($1, $2, $3)
ON CONFLICT (notify_id) DO UPDATE SET address = excluded.address, until_ms = excluded.until_ms
