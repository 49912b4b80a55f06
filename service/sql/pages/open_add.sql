INSERT INTO page_opens (page_id, at_ms) VALUES ($1, $2)
