-- A page sent again keeps its state and its opens; only the organizer of its draw rewrites it.
INSERT INTO page_pages (page_id, organizer, draw_id, state, card, receipt, created_ms)
VALUES ($1, $2, $3, $4, $5, $6, $7)
ON CONFLICT (page_id) DO UPDATE SET card = excluded.card, receipt = excluded.receipt
WHERE page_pages.organizer = excluded.organizer AND page_pages.draw_id = excluded.draw_id
