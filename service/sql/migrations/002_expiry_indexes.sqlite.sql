-- Old rate counts and expired codes are pruned by time, whatever their subject.
CREATE INDEX requests_by_time ON requests (at_ms);
CREATE INDEX codes_by_expiry ON codes (expires_ms);
