package com.korvel.preview;

import java.util.Locale;
import java.util.TreeMap;

import org.apache.poi.hssf.usermodel.HSSFCell;
import org.apache.poi.hssf.usermodel.HSSFRow;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.poifs.filesystem.DirectoryNode;
import org.apache.poi.ss.usermodel.CellStyle;
import org.apache.poi.ss.usermodel.CellType;
import org.apache.poi.ss.usermodel.DataFormatter;
import org.apache.poi.ss.usermodel.FormulaError;

/**
 * Excel workbooks: the first 8 sheets, each as one table of at most 200 rows by 30 columns (A to AD).
 * Cells show their stored value formatted with their number format; a formula cell shows the result
 * stored with it and is never calculated.
 */
final class SheetPages {
    static final int MAX_SHEETS = 8;
    static final int MAX_ROWS = 200;
    static final int MAX_COLUMNS = 30;
    static final int MAX_CELL_CHARS = 1_000;
    private static final String STYLE = "body{margin:24px;}";

    private SheetPages() {
    }

    static void build(DirectoryNode root, PageStream out) throws Exception {
        HSSFWorkbook workbook = new HSSFWorkbook(root, false);
        DataFormatter formatter = new DataFormatter(Locale.US);
        int sheets = Math.min(MAX_SHEETS, workbook.getNumberOfSheets());
        for (int s = 0; s < sheets; s++) {
            if (!out.add(sheetPage(workbook.getSheetName(s), workbook.getSheetAt(s), formatter))) {
                return;
            }
        }
    }

    static String sheetPage(String title, HSSFSheet sheet, DataFormatter formatter) {
        // Only cells with something to show count, so a styled but empty area does not widen the table.
        TreeMap<Integer, TreeMap<Integer, String>> grid = new TreeMap<>();
        int lastColumn = 0;
        int lastRow = Math.min(sheet.getLastRowNum(), MAX_ROWS - 1);
        for (int r = Math.max(0, sheet.getFirstRowNum()); r <= lastRow; r++) {
            HSSFRow row = sheet.getRow(r);
            if (row == null) {
                continue;
            }
            int lastCell = Math.min(row.getLastCellNum(), MAX_COLUMNS);  // one past the last, -1 when none
            for (int c = Math.max(0, row.getFirstCellNum()); c < lastCell; c++) {
                HSSFCell cell = row.getCell(c);
                String text = cell == null ? "" : Html.clean(cellText(cell, formatter));
                if (!text.isEmpty()) {
                    grid.computeIfAbsent(r, k -> new TreeMap<>()).put(c, text);
                    lastColumn = Math.max(lastColumn, c);
                }
            }
        }
        int shownRows = grid.isEmpty() ? 1 : grid.lastKey() + 1;
        int columns = lastColumn + 1;

        StringBuilder body = new StringBuilder();
        body.append("<h2>").append(Html.escape(Html.clean(title))).append("</h2><table><tr><th>#</th>");
        for (int k = 1; k <= columns; k++) {
            body.append("<th>").append(columnName(k)).append("</th>");
        }
        body.append("</tr>");
        int bodyBytes = Html.utf8Length(body);
        for (int r = 0; r < shownRows && body.length() <= Html.MARKUP_BUDGET_CHARS; r++) {
            TreeMap<Integer, String> cells = grid.get(r);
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

    static String cellText(HSSFCell cell, DataFormatter formatter) {
        CellType type = cell.getCellType();
        if (type == CellType.FORMULA) {
            type = cell.getCachedFormulaResultType();
        }
        switch (type) {
            case NUMERIC: {
                CellStyle style = cell.getCellStyle();
                return formatter.formatRawCellContents(cell.getNumericCellValue(), style.getDataFormat(),
                        style.getDataFormatString());
            }
            case STRING:
                return cell.getRichStringCellValue().getString();
            case BOOLEAN:
                return cell.getBooleanCellValue() ? "TRUE" : "FALSE";
            case ERROR:
                try {
                    return FormulaError.forInt(cell.getErrorCellValue()).getString();
                } catch (IllegalArgumentException unknownCode) {
                    return "#N/A";
                }
            default:
                return "";
        }
    }
}
