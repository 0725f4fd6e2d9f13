namespace skalivo {}
