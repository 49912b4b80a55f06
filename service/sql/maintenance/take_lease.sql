-- Takes or extends the named lease for $2 until $3, unless another holder's still runs at $4.
INSERT INTO leases (name, holder, until_ms) VALUES ($1, $2, $3)
ON CONFLICT (name) DO UPDATE SET holder = excluded.holder, until_ms = excluded.until_ms
WHERE leases.until_ms <= $4 OR leases.holder = excluded.holder
