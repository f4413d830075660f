package com.korvel.preview;

import java.nio.charset.StandardCharsets;

/**
 * The page frame and text handling shared by the three builders. The frame matches the pages the
 * application builds itself for newer Office files, so both kinds look alike in the preview pane.
 */
final class Html {
    private static final String HEAD = "<html><head><style>body{font-family:'Microsoft YaHei UI','Segoe UI',"
            + "sans-serif;color:#24382f;font-size:14px;line-height:1.7;margin:34px 42px;background:#fff;}"
            + "p{margin:0 0 12px 0;white-space:pre-wrap;}table{border-collapse:collapse;width:100%;"
            + "font-size:12px;}td,th{border:1px solid #d9e2dd;padding:6px 8px;vertical-align:top;"
            + "white-space:nowrap;}th{background:#edf7f1;color:#008b91;position:sticky;top:0;}"
            + "h2{color:#10261b;margin-top:0;}";
    private static final String MIDDLE = "</style></head><body>";
    static final String PAGE_TAIL = "</body></html>";

    /** Markup beyond which a page takes no further row or paragraph (checked before each one). */
    static final int MARKUP_BUDGET_CHARS = 48_000;
    /** Bytes of body a page may reach, leaving room for the frame within the stream's page limit. */
    static final int BODY_BUDGET_BYTES = PageStream.MAX_PAGE_BYTES - 2_000;

    private Html() {
    }

    static String page(String extraStyle, CharSequence body) {
        return pageHead(extraStyle) + body + PAGE_TAIL;
    }

    /** Everything of a page before its body. */
    static String pageHead(String extraStyle) {
        return HEAD + extraStyle + MIDDLE;
    }

    /** The first max UTF-16 units of text, never ending inside a surrogate pair. */
    static String cut(String text, int max) {
        if (text.length() <= max) {
            return text;
        }
        int end = max;
        if (Character.isHighSurrogate(text.charAt(end - 1))) {
            end--;
        }
        return text.substring(0, end);
    }

    /** Text made safe to place between tags: markup characters become entities. */
    static String escape(String text) {
        StringBuilder out = new StringBuilder(text.length() + 16);
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            switch (c) {
                case '<': out.append("&lt;"); break;
                case '>': out.append("&gt;"); break;
                case '&': out.append("&amp;"); break;
                case '"': out.append("&quot;"); break;
                default: out.append(c);
            }
        }
        return out.toString();
    }

    /**
     * Drops what a rich-text view cannot show from document text: C0 controls other than tab and line
     * feed, the non-characters U+FFFE and U+FFFF, and lone surrogate halves (replaced by U+FFFD, as the
     * application decodes malformed UTF-8). Vertical tab, the Office line break, becomes a line feed.
     */
    static String clean(CharSequence text) {
        StringBuilder out = new StringBuilder(text.length());
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '\u000b') {
                out.append('\n');
            } else if (c == '\t' || c == '\n') {
                out.append(c);
            } else if (c < 0x20 || c == 0x7f || c == '\ufffe' || c == '\uffff') {
                continue;
            } else if (Character.isHighSurrogate(c)) {
                if (i + 1 < text.length() && Character.isLowSurrogate(text.charAt(i + 1))) {
                    out.append(c).append(text.charAt(++i));
                } else {
                    out.append('\ufffd');
                }
            } else if (Character.isLowSurrogate(c)) {
                out.append('\ufffd');
            } else {
                out.append(c);
            }
        }
        return out.toString();
    }

    static int utf8Length(CharSequence text) {
        return text.toString().getBytes(StandardCharsets.UTF_8).length;
    }
}
