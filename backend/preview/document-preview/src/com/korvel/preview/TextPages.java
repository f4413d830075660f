package com.korvel.preview;

/**
 * Lays running text out as pages of about 6,000 characters, paragraph by paragraph, the way the
 * application pages newer text documents: a paragraph that would overflow a non-empty page starts the
 * next one, and one longer than a page stands alone, cut to 6,000 characters.
 */
final class TextPages {
    static final int PAGE_BUDGET_CHARS = 6_000;

    private final PageStream out;
    private final StringBuilder body = new StringBuilder();
    private int used;
    private boolean full;

    TextPages(PageStream out) {
        this.out = out;
    }

    /** False once no further page fits; the caller then stops reading the document. */
    boolean add(String paragraph) {
        if (full) {
            return false;
        }
        if (body.length() > 0 && used + paragraph.length() > PAGE_BUDGET_CHARS) {
            flush();
            if (full) {
                return false;
            }
        }
        String shown = Html.escape(Html.cut(paragraph, PAGE_BUDGET_CHARS));
        body.append("<p>").append(shown.isEmpty() ? "&nbsp;" : shown).append("</p>");
        used += paragraph.length();
        return true;
    }

    /** Emits the last page; a document without any paragraph still gets one (empty) page. */
    void finish() {
        if (body.length() == 0 && out.pageCount() == 0) {
            body.append("<p>&nbsp;</p>");
        }
        if (body.length() > 0 && !full) {
            flush();
        }
    }

    private void flush() {
        full = !out.add(Html.page("", body)) || out.isFull();
        body.setLength(0);
        used = 0;
    }
}
