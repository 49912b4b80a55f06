SELECT address, until_ms, list_ms, question_ms, answer_ms, stopped FROM page_channels WHERE notify_id = $1
