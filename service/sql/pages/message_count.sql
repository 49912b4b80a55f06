SELECT count(*) FROM page_messages WHERE thread_id = $1
