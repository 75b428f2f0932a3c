// The writer logs every run; a benchmark runs it thousands of times and must
// not fill the system log, so this program's syslog does nothing.
#undef _FORTIFY_SOURCE

extern "C" {

void syslog(int, const char*, ...) {}

void __syslog_chk(int, int, const char*, ...) {}

}  // extern "C"
