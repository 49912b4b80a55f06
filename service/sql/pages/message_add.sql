INSERT INTO page_messages (thread_id, seq, data, at_ms) VALUES ($1, $2, $3, $4)
