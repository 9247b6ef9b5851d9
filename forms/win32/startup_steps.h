/* Start-up step timestamps, for the bench builds only (STAGEMENU_STEP_LOG defined):
 * STARTUP_STEP("name") keeps a QueryPerformanceCounter value, and STARTUP_STEPS_WRITE()
 * writes them, one "qpc working-set name" line each, to the file the environment variable
 * STAGEMENU_STEP_LOG names (nothing when it is unset). The counter is the machine's, so
 * the lines can be set against another process's clock. Elsewhere the calls are empty.
 * The marks are the framework's; bench/step_log.c records them. */
#ifndef FORMS_WIN32_STARTUP_STEPS_H
#define FORMS_WIN32_STARTUP_STEPS_H

#ifdef STAGEMENU_STEP_LOG
#ifdef __cplusplus
extern "C" {
#endif
void step_log_mark(const char* name);
void step_log_write(void);
#ifdef __cplusplus
}
#endif
#define STARTUP_STEP(name) step_log_mark(name)
#define STARTUP_STEPS_WRITE() step_log_write()
#else
#define STARTUP_STEP(name) ((void)0)
#define STARTUP_STEPS_WRITE() ((void)0)
#endif

#endif
