/* Floor for note-window churn: one bare GTK 3 + WebKitGTK 4.1 main view kept, and round after round
 * a window with a related view (same web process) is made, loads a small page, shows, and is
 * destroyed. Prints the PSS of this process and its WebKit children after WARM rounds and after
 * ROUNDS more, and the growth per round. Usage: churn [warm] [rounds] [related:0|1] [reuse:0|1]
 * reuse=1 keeps one note window and reloads its page each round instead (the reuse floor);
 * reuse=2 destroys each round's window but keeps its view, on a blank page, for the next round's
 * new window, as the application hands a closed note window's view to the next one.
 * Build: gcc -O2 -o churn churn.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
 * (bench/window_churn_memory.mjs builds and runs it beside the application itself).
 * Run:   WEBKIT_DISABLE_DMABUF_RENDERER=1 dbus-run-session -- xvfb-run -a ./churn 20 100 1 0
 * Measured here: level (0.00 MiB a round); with one Web Worker started by the page, 0.68 MiB a round
 * (terminated or not before the view is destroyed).
 * CHURN_ROOT=<built ui folder> CHURN_URL='app://localhost/index.html?view=notepad&label=notepad-x'
 * serves and loads the interface's own pad page instead (measured: -0.06 MiB a round); with
 * CHURN_BRIDGE=1 a "velm" script-message handler answers every call {"ok":true,"value":null}
 * (measured: 0.87 MiB a round).
 * CHURN_HIDDEN=1 loads each round's page in a window that is realized but not shown, and shows it
 * only once the page has loaded (as a standby pad is prepared and then activated); CHURN_HIDDEN=2
 * never shows it at all. With reuse=1 the kept window is hidden before each reload. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <unistd.h>

static int g_warm = 20, g_rounds = 200, g_related = 1, g_reuse = 0, g_round = 0, g_hidden = 0;
static long g_after_warm = 0;
static WebKitWebView *g_main = NULL;
static const char *g_root = NULL, *g_url = NULL;
static GtkWidget *g_keep = NULL, *g_kept_view = NULL;
static const char *PAGE =
  "<!doctype html><html><body><div id=r></div><script>"
  "var r=document.getElementById('r');for(var i=0;i<400;i++){var d=document.createElement('div');"
  "d.textContent='row '+i+' some text to lay out';r.appendChild(d);}"
  "var a=[];for(var j=0;j<20000;j++)a.push({k:j,s:'x'+j});window.__keep=a;"
  "</script><textarea>typed text</textarea></body></html>";

static void serve(WebKitURISchemeRequest *req, gpointer u) {
  (void)u; const char *path = webkit_uri_scheme_request_get_path(req);
  char full[4096]; snprintf(full, sizeof full, "%s%s", g_root, (path && *path && strcmp(path, "/")) ? path : "/index.html");
  gchar *data = NULL; gsize len = 0;
  if (!g_file_get_contents(full, &data, &len, NULL)) { GError *e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"); webkit_uri_scheme_request_finish_error(req, e); g_error_free(e); return; }
  const char *type = g_str_has_suffix(full, ".js") ? "text/javascript" : g_str_has_suffix(full, ".css") ? "text/css" : g_str_has_suffix(full, ".html") ? "text/html" : "application/octet-stream";
  GInputStream *st = g_memory_input_stream_new_from_data(data, len, g_free);
  webkit_uri_scheme_request_finish(req, st, len, type); g_object_unref(st);
}
static WebKitUserContentManager *g_ucm = NULL;
static gboolean on_msg(WebKitUserContentManager *m, JSCValue *v, WebKitScriptMessageReply *reply, gpointer u) {
  (void)m; (void)u; JSCValue *r = jsc_value_new_string(jsc_value_get_context(v), "{\"ok\":true,\"value\":null}"); webkit_script_message_reply_return_value(reply, r); g_object_unref(r); return TRUE; }
static void load_page(WebKitWebView *v) { if (g_url) webkit_web_view_load_uri(v, g_url); else webkit_web_view_load_html(v, PAGE, "velm://x/"); }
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
static long total_pss(void) {
  int self = getpid(); long t = pss_kb(self); DIR *d = opendir("/proc"); struct dirent *e;
  while ((e = readdir(d))) { int pid = atoi(e->d_name); if (pid > 0 && pid != self && ppid_of(pid) == self) t += pss_kb(pid); }
  closedir(d); return t;
}
static gboolean next_round(gpointer);
static void on_load(WebKitWebView *v, WebKitLoadEvent ev, gpointer win);
static gboolean destroy_later(gpointer w) {
  if (g_reuse == 2) {
    GtkWidget *v = gtk_bin_get_child(GTK_BIN(w)); g_kept_view = g_object_ref(v);
    g_signal_handlers_disconnect_by_func(v, G_CALLBACK(on_load), w);
    gtk_container_remove(GTK_CONTAINER(w), v); webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), "about:blank"); }
  gtk_widget_destroy(GTK_WIDGET(w)); g_timeout_add(300, next_round, NULL); return G_SOURCE_REMOVE; }
static void on_load(WebKitWebView *v, WebKitLoadEvent ev, gpointer win) {
  if (ev != WEBKIT_LOAD_FINISHED) return;
  const char *uri = webkit_web_view_get_uri(v);
  if (uri && !strcmp(uri, "about:blank")) return; /* a kept view's blank page, loaded as its last window went */
  if (g_hidden == 1) gtk_widget_show_all(GTK_WIDGET(win));
  if (g_reuse == 1) { g_timeout_add(700, next_round, NULL); return; }
  g_timeout_add(700, destroy_later, win);
}
static gboolean measure_and_go(gpointer u) {
  (void)u; long now = total_pss();
  if (g_round == g_warm) { g_after_warm = now; printf("after %d warm-up rounds: %.1f MiB\n", g_warm, now / 1024.0); fflush(stdout); }
  else { printf("after %d more rounds: %.1f MiB; %.2f MiB a round\n", g_rounds, now / 1024.0, (now - g_after_warm) / 1024.0 / g_rounds); gtk_main_quit(); return G_SOURCE_REMOVE; }
  g_timeout_add(10, next_round, GINT_TO_POINTER(1)); return G_SOURCE_REMOVE;
}
static gboolean next_round(gpointer resumed) {
  if (!resumed && (g_round == g_warm || g_round == g_warm + g_rounds)) {
    webkit_web_context_clear_cache(webkit_web_view_get_context(g_main));
    g_timeout_add(3000, measure_and_go, NULL); return G_SOURCE_REMOVE; }
  g_round++;
  if (g_reuse == 1 && g_keep) {
    if (g_hidden) gtk_widget_hide(g_keep);
    load_page(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(g_keep)))); return G_SOURCE_REMOVE; }
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL); gtk_window_set_default_size(GTK_WINDOW(w), 360, 320);
  GtkWidget *v = g_kept_view ? g_kept_view : g_related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", g_main, "user-content-manager", g_ucm, NULL) : webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(w), v); if (g_kept_view) { g_object_unref(g_kept_view); g_kept_view = NULL; }
  g_signal_connect(v, "load-changed", G_CALLBACK(on_load), w);
  if (g_hidden) { gtk_widget_show(v); gtk_widget_realize(w); } else gtk_widget_show_all(w);
  if (g_reuse == 1) g_keep = w;
  load_page(WEBKIT_WEB_VIEW(v));
  return G_SOURCE_REMOVE;
}
int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) g_warm = atoi(argv[1]); if (argc > 2) g_rounds = atoi(argv[2]);
  if (argc > 3) g_related = atoi(argv[3]); if (argc > 4) g_reuse = atoi(argv[4]);
  if (getenv("CHURN_HIDDEN")) g_hidden = atoi(getenv("CHURN_HIDDEN"));
  g_root = getenv("CHURN_ROOT"); g_url = getenv("CHURN_URL");
  if (g_root) { WebKitWebContext *ctx = webkit_web_context_get_default(); webkit_web_context_register_uri_scheme(ctx, "app", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(ctx), "app"); }
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL); gtk_window_set_default_size(GTK_WINDOW(w), 800, 600);
  g_ucm = webkit_user_content_manager_new();
  if (getenv("CHURN_BRIDGE")) { webkit_user_content_manager_register_script_message_handler_with_reply(g_ucm, "velm", NULL); g_signal_connect(g_ucm, "script-message-with-reply-received::velm", G_CALLBACK(on_msg), NULL); }
  g_main = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", g_ucm, NULL)); gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(g_main)); gtk_widget_show_all(w);
  load_page(g_main);
  g_timeout_add(1500, next_round, NULL);
  gtk_main(); return 0;
}
