// Least form until the login window's server and proxy list arrives, which replaces this
// file with the real AddConfiguredProxyServer.
void AddConfiguredProxyServer() {}
