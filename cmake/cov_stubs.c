/* GCC's compare tracing also reports float compares, which libFuzzer does not take; these weak
   no-ops keep every executable linkable when the build traces compares. */
#include <stdint.h>
__attribute__((weak)) void __sanitizer_cov_trace_cmpf(float a, float b) { (void)a; (void)b; }
__attribute__((weak)) void __sanitizer_cov_trace_cmpd(double a, double b) { (void)a; (void)b; }
