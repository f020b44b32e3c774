// A minimal library for the tests of the library loader.
extern "C" __attribute__((visibility("default"))) int qlx_test_plugin_answer() {
  return 42;
}
