// A library with a small thread-local value, loaded at run time: each thread that touches it gets
// a dynamic TLS block from malloc, as the smart-card module and Qt's plugins give the tests.
extern "C" {
__thread int zs_dynamic_tls_value;
int* zs_dynamic_tls_touch() {
    return &zs_dynamic_tls_value;
}
}
