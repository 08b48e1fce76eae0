// The import page's style sheet and script, carried in the page itself so
// that it reads offline.
#include "fxhost/report/ReportInternal.h"

namespace fxhost::report_detail {

// The class names must match those that Tile, Total and StoppedNote write and the one the script
// sets, so a rename is made on both sides. The tile's t- class colours the glyph inside it, so a
// glyph put in for a failed thumbnail gets its type's gradient by itself. A video's .pic is
// position:relative so that .play is placed against the picture. The grid fits as many columns of
// 176px or more as it can: 944px holds 5 (5*176 + 4*14 = 936), each stretched to 177.6px. A
// closing parenthesis followed by a double quote would end the raw string.
const char* const kStyle = R"(
:root{--bg:#f4f5f7;--card:#fff;--ink:#1d2330;--muted:#6b7385;--line:#e1e4ea;--accent:#2f6fed;--bad:#c62828;--warn:#b26a00}
*{box-sizing:border-box}
body{margin:0;font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif;background:var(--bg);color:var(--ink)}
header{background:#1d2330;color:#fff;padding:20px 28px 18px}
header h1{margin:0 0 4px;font-size:22px;font-weight:600}
header .where{color:#b8c0d2;font-size:13px;word-break:break-all}
.totals{display:flex;flex-wrap:wrap;gap:10px;margin-top:14px}
.total{background:#2a3142;border-radius:8px;padding:8px 14px;min-width:96px}
.total b{display:block;font-size:18px;font-weight:600}
.total span{color:#b8c0d2;font-size:12px;text-transform:uppercase;letter-spacing:.04em}
.total.bad b{color:#ff8a80}.total.warn b{color:#ffd180}
main{padding:8px 28px 40px}
h2{font-size:16px;margin:26px 0 10px;font-weight:600}
h2 .count{color:var(--muted);font-weight:400;margin-left:6px}
.stopped{margin:18px 0 0;padding:12px 16px;border-radius:8px;background:#fdecea;color:var(--bad)}
.stopped p{margin:0}.stopped p+p{margin-top:4px;color:var(--ink)}.stopped p:first-child{font-weight:600}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(176px,1fr));gap:14px}
.tile{display:block;background:var(--card);border-radius:10px;overflow:hidden;box-shadow:0 1px 2px rgba(16,24,40,.08);
  color:inherit;text-decoration:none;transition:box-shadow .15s,transform .15s}
.tile:hover{box-shadow:0 6px 18px rgba(16,24,40,.16);transform:translateY(-1px)}
.pic{height:150px;display:flex;align-items:center;justify-content:center;background:#e9ebf0;overflow:hidden}
.pic img{width:100%;height:100%;object-fit:contain;display:block}
.glyph{width:100%;height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;color:#fff;font-size:42px}
.glyph small{font-size:12px;letter-spacing:.08em;margin-top:4px;opacity:.85}
.t-video .glyph{background:linear-gradient(135deg,#5b4bdb,#8a63f0)}
.t-video .pic{position:relative}
.play{position:absolute;left:8px;bottom:8px;padding:2px 7px;border-radius:10px;background:rgba(0,0,0,.6);color:#fff;font-size:12px}
.t-audio .glyph{background:linear-gradient(135deg,#0f8f7e,#2bb5a0)}
.t-image .glyph,.t-other .glyph{background:linear-gradient(135deg,#7d8596,#a3aab8)}
.meta{padding:8px 10px 10px}
.name{font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.sub{color:var(--muted);font-size:12px;display:flex;justify-content:space-between;gap:6px}
section.failed h2{color:var(--bad)}
table{border-collapse:collapse;width:100%;background:var(--card);border-radius:10px;overflow:hidden;box-shadow:0 1px 2px rgba(16,24,40,.08)}
th,td{text-align:left;padding:8px 12px;border-bottom:1px solid var(--line);vertical-align:top}
th{font-size:12px;color:var(--muted);text-transform:uppercase;letter-spacing:.04em;background:#fafbfc}
td.path{word-break:break-all;font-family:ui-monospace,Menlo,Consolas,monospace;font-size:13px}
td.size{white-space:nowrap;color:var(--muted)}
section.failed table{border-left:4px solid var(--bad)}
details summary{cursor:pointer;font-size:16px;font-weight:600;margin:26px 0 10px}
footer{color:var(--muted);font-size:12px;padding:0 28px 24px}
)";

// Marks each thumbnail as loaded when it loads, and gives one that fails its
// typed tile instead of a broken image. The thumbnails load lazily, as they
// come near the screen, so each is watched for its own event (caught on the
// way down, from the head, so that none comes before the watch).
const char* const kScript = R"(
(function () {
  var ok = 0, bad = 0;
  function counts() {
    if (!document.body) return;
    document.body.setAttribute('data-thumbs-loaded', String(ok));
    document.body.setAttribute('data-thumbs-missing', String(bad));
  }
  function thumb(e) { var t = e.target; return t && t.classList && t.classList.contains('thumb') ? t : null; }
  document.addEventListener('load', function (e) {
    var img = thumb(e);
    if (!img) return;
    img.setAttribute('data-loaded', 'yes');
    ok++;
    counts();
  }, true);
  document.addEventListener('error', function (e) {
    var img = thumb(e);
    if (!img || !img.parentNode) return;
    bad++;
    var box = img.parentNode;
    box.removeChild(img);
    var g = document.createElement('div');
    g.className = 'glyph';
    g.textContent = '\u25A3';
    box.appendChild(g);
    counts();
  }, true);
  document.addEventListener('DOMContentLoaded', counts);
})();
)";

}  // namespace fxhost::report_detail
