/* Floor for a document import's workers: one bare GTK 3 + WebKitGTK 4.1 view, kept for the whole run,
 * on a page of the custom scheme "app" that serves a built interface folder. Round after round the
 * page starts each of the given worker scripts (module workers of that folder), sends it one small
 * message, waits for its first answer (or its error, or 5 s), and terminates it; nothing else
 * happens in the page. Prints the PSS of this process and its WebKit children, and the web
 * process's own PSS, after WARM rounds and after ROUNDS more, and the growth per round.
 * With keep=1 each worker is started once and only messaged each round (the kept-worker floor).
 * Usage: worker_churn_floor <built ui folder> <worker path,...> [warm] [rounds] [keep:0|1]
 *   e.g. worker_churn_floor ui/dist assets/pdf.worker.min-XXXX.mjs,assets/pdfPreflight.worker-XXXX.js 7 20 0
 * Build: cc -O2 -o worker_churn_floor worker_churn_floor.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
 * (bench/window_churn_memory.mjs builds and runs it beside the application's imports).
 * Measured here (load 9-14): a PDF import's two workers, pdf.js's and the preflight's, 0.02-0.19 MiB
 * a round for the whole tree, 0.08-0.13 for the web process; a Word import's one worker 0.06-0.08.
 * Kept for the page's life instead, the application's imports grew as much (58 against 61 MiB over
 * 20 PDF imports) while the idle workers held about 70 MiB more from the first import on. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <unistd.h>

static int g_warm = 7, g_rounds = 20, g_keep = 0, g_round = 0;
static long g_after_warm = 0, g_web_after_warm = 0;
static const char *g_root = NULL, *g_workers = NULL;
static WebKitWebView *g_view = NULL;

/* A worker's first answer: pdf.js's worker says "ready" once loaded; the converters' workers answer
 * the message they are sent (an empty buffer, which they refuse). */
static const char *PAGE =
  "<!doctype html><html><body><p>workers</p><script>"
  "const kept = new Map();"
  "function answer(w) { return new Promise((resolve) => {"
  "  const t = setTimeout(() => resolve('timeout'), 5000);"
  "  w.onmessage = () => { clearTimeout(t); resolve('answered'); };"
  "  w.onerror = () => { clearTimeout(t); resolve('error'); }; }); }"
  "window.round = async (urls, keep) => {"
  "  const results = [];"
  "  for (const url of urls) {"
  "    let w = keep ? kept.get(url) : null;"
  "    if (!w) { w = new Worker(url, { type: 'module' }); if (keep) kept.set(url, w); }"
  "    const got = answer(w); const b = new ArrayBuffer(8); w.postMessage(b, [b]);"
  "    results.push(await got);"
  "    if (!keep) w.terminate();"
  "  }"
  "  return results.join(',');"
  "};"
  "</script></body></html>";

static void serve(WebKitURISchemeRequest *req, gpointer u) {
  (void)u; const char *path = webkit_uri_scheme_request_get_path(req);
  if (!path || !strcmp(path, "/") || !strcmp(path, "/floor.html")) {
    GInputStream *st = g_memory_input_stream_new_from_data(g_strdup(PAGE), strlen(PAGE), g_free);
    webkit_uri_scheme_request_finish(req, st, strlen(PAGE), "text/html"); g_object_unref(st); return; }
  char full[4096]; snprintf(full, sizeof full, "%s%s", g_root, path);
  gchar *data = NULL; gsize len = 0;
  if (!g_file_get_contents(full, &data, &len, NULL)) { GError *e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"); webkit_uri_scheme_request_finish_error(req, e); g_error_free(e); return; }
  const char *type = (g_str_has_suffix(full, ".js") || g_str_has_suffix(full, ".mjs")) ? "text/javascript" : "application/octet-stream";
  GInputStream *st = g_memory_input_stream_new_from_data(data, len, g_free);
  webkit_uri_scheme_request_finish(req, st, len, type); g_object_unref(st);
}
static long pss_kb(int pid) {
  char path[64]; snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  FILE *f = fopen(path, "r"); if (!f) return 0; char line[256]; long v = 0;
  while (fgets(line, sizeof line, f)) if (!strncmp(line, "Pss:", 4)) { v = atol(line + 4); break; }
  fclose(f); return v;
}
static int ppid_of(int pid) {
  char path[64]; snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE *f = fopen(path, "r"); if (!f) return 0; char buf[1024]; size_t n = fread(buf, 1, sizeof buf - 1, f); fclose(f); buf[n] = 0;
  char *p = strrchr(buf, ')'); if (!p) return 0; int pp = 0; char st; sscanf(p + 2, "%c %d", &st, &pp); return pp;
}
/* The whole tree's PSS; `web` gets the largest child's (the web process). */
static long total_pss(long *web) {
  int self = getpid(); long t = pss_kb(self); DIR *d = opendir("/proc"); struct dirent *e; *web = 0;
  while ((e = readdir(d))) { int pid = atoi(e->d_name); if (pid > 0 && pid != self && ppid_of(pid) == self) { long p = pss_kb(pid); t += p; if (p > *web) *web = p; } }
  closedir(d); return t;
}
static gboolean next_round(gpointer);
static gboolean measure(gpointer u) {
  (void)u; long web = 0, now = total_pss(&web);
  if (g_round == g_warm) {
    g_after_warm = now; g_web_after_warm = web;
    printf("after %d warm-up rounds: %.1f MiB (web process %.1f)\n", g_warm, now / 1024.0, web / 1024.0); fflush(stdout);
    g_timeout_add(10, next_round, GINT_TO_POINTER(1)); return G_SOURCE_REMOVE; }
  printf("after %d more rounds: %.1f MiB (web process %.1f); %.2f MiB a round (web process %.2f)\n", g_rounds, now / 1024.0, web / 1024.0,
         (now - g_after_warm) / 1024.0 / g_rounds, (web - g_web_after_warm) / 1024.0 / g_rounds);
  gtk_main_quit(); return G_SOURCE_REMOVE;
}
static void round_done(GObject *o, GAsyncResult *r, gpointer u) {
  (void)u; GError *err = NULL; JSCValue *v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, &err);
  if (!v) { fprintf(stderr, "round %d: %s\n", g_round, err ? err->message : "?"); if (err) g_error_free(err); gtk_main_quit(); return; }
  g_object_unref(v);
  g_timeout_add(300, next_round, NULL);
}
static gboolean next_round(gpointer resumed) {
  if (!resumed && (g_round == g_warm || g_round == g_warm + g_rounds)) {
    /* As the application's bench does: collections settle before the reading. */
    g_timeout_add(5000, measure, NULL); return G_SOURCE_REMOVE; }
  g_round++;
  GString *js = g_string_new("window.round([");
  gchar **urls = g_strsplit(g_workers, ",", -1);
  for (int i = 0; urls[i]; i++) g_string_append_printf(js, "%s'app://localhost/%s'", i ? "," : "", urls[i]);
  g_strfreev(urls);
  g_string_append_printf(js, "], %s)", g_keep ? "true" : "false");
  webkit_web_view_call_async_javascript_function(g_view, "return await eval(code);", -1,
    g_variant_new_parsed("{'code': <%s>}", js->str), NULL, NULL, NULL, round_done, NULL);
  g_string_free(js, TRUE);
  return G_SOURCE_REMOVE;
}
static void on_load(WebKitWebView *v, WebKitLoadEvent ev, gpointer u) {
  (void)v; (void)u; if (ev == WEBKIT_LOAD_FINISHED) g_timeout_add(1500, next_round, NULL); }
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) { fprintf(stderr, "usage: %s <built ui folder> <worker path,...> [warm] [rounds] [keep]\n", argv[0]); return 2; }
  g_root = argv[1]; g_workers = argv[2];
  if (argc > 3) g_warm = atoi(argv[3]);
  if (argc > 4) g_rounds = atoi(argv[4]);
  if (argc > 5) g_keep = atoi(argv[5]);
  WebKitWebContext *ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, "app", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(ctx), "app");
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL); gtk_window_set_default_size(GTK_WINDOW(w), 800, 600);
  g_view = WEBKIT_WEB_VIEW(webkit_web_view_new()); gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(g_view)); gtk_widget_show_all(w);
  g_signal_connect(g_view, "load-changed", G_CALLBACK(on_load), NULL);
  webkit_web_view_load_uri(g_view, "app://localhost/floor.html");
  gtk_main(); return 0;
}
