package com.korvel.preview;

/**
 * Lays running text out as pages of about 6,000 characters, paragraph by paragraph, the way the
 * application pages newer text documents: a paragraph that would overflow a non-empty page starts the
 * next one, and one longer than a page stands alone, cut to 6,000 characters.
 */
final class TextPages {
    static final int PAGE_BUDGET_CHARS = 6_000;

    private final PageStream out;
    private final CharBuffer body = new CharBuffer();
    private int used;
    private boolean full;

    TextPages(PageStream out) {
        this.out = out;
    }

    /** Adds paragraph[0, length) (cleaned text); false once no further page fits. */
    boolean add(char[] paragraph, int length) {
        if (full) {
            return false;
        }
        if (body.length() > 0 && used + length > PAGE_BUDGET_CHARS) {
            flush();
            if (full) {
                return false;
            }
        }
        int shown = Math.min(length, PAGE_BUDGET_CHARS);
        if (shown < length && Character.isHighSurrogate(paragraph[shown - 1])) {
            shown--;  // never cut a character in two
        }
        body.append("<p>");
        if (shown == 0) {
            body.append("&nbsp;");
        } else {
            body.appendEscaped(paragraph, shown);
        }
        body.append("</p>");
        used += length;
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
        full = !out.add(body.toUtf8(Html.pageHead(""), Html.PAGE_TAIL)) || out.isFull();
        body.clear();
        used = 0;
    }
}
