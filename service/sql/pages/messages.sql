SELECT data, at_ms FROM page_messages WHERE thread_id = $1 ORDER BY seq
