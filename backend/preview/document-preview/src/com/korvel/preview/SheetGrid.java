package com.korvel.preview;

import java.util.TreeMap;

/**
 * The shown part of one worksheet: texts by row and column, rows 0 to 199 and columns 0 to 29 only,
 * and only cells with something to show, so a styled but empty area does not widen the table.
 */
final class SheetGrid {
    static final int MAX_ROWS = 200;
    static final int MAX_COLUMNS = 30;
    static final int MAX_CELL_CHARS = 1_000;
    private static final String STYLE = "body{margin:24px;}";

    private final TreeMap<Integer, TreeMap<Integer, String>> rows = new TreeMap<>();
    private int lastColumn;

    void put(int row, int column, String text) {
        if (row < 0 || row >= MAX_ROWS || column < 0 || column >= MAX_COLUMNS) {
            return;
        }
        String shown = Html.clean(text);
        if (shown.isEmpty()) {
            return;
        }
        rows.computeIfAbsent(row, k -> new TreeMap<>()).put(column, shown);
        lastColumn = Math.max(lastColumn, column);
    }

    /** The sheet as a page: a heading, column letters, numbered rows; an empty sheet shows one empty cell. */
    String page(String title) {
        int shownRows = rows.isEmpty() ? 1 : rows.lastKey() + 1;
        int columns = lastColumn + 1;
        StringBuilder body = new StringBuilder();
        body.append("<h2>").append(Html.escape(Html.clean(title))).append("</h2><table><tr><th>#</th>");
        for (int k = 1; k <= columns; k++) {
            body.append("<th>").append(columnName(k)).append("</th>");
        }
        body.append("</tr>");
        int bodyBytes = Html.utf8Length(body);
        for (int r = 0; r < shownRows && body.length() <= Html.MARKUP_BUDGET_CHARS; r++) {
            TreeMap<Integer, String> cells = rows.get(r);
            StringBuilder line = new StringBuilder("<tr><th>").append(r + 1).append("</th>");
            for (int c = 0; c < columns; c++) {
                String text = cells == null ? null : cells.get(c);
                line.append("<td>").append(text == null ? "" : Html.escape(Html.cut(text, MAX_CELL_CHARS)))
                        .append("</td>");
            }
            line.append("</tr>");
            int lineBytes = Html.utf8Length(line);
            if (bodyBytes + lineBytes > Html.BODY_BUDGET_BYTES) {
                break;
            }
            body.append(line);
            bodyBytes += lineBytes;
        }
        body.append("</table>");
        return Html.page(STYLE, body);
    }

    /** Column letters of the 1-based column k: A ... Z, AA, AB ... */
    static String columnName(int k) {
        StringBuilder name = new StringBuilder();
        while (k > 0) {
            int m = k - 1;
            name.insert(0, (char) ('A' + m % 26));
            k = m / 26;
        }
        return name.toString();
    }
}
