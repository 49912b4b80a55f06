SELECT page_id, organizer, draw_id, state, card, receipt, created_ms FROM page_pages WHERE page_id = $1
