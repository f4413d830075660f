package com.korvel.preview;

import java.io.ByteArrayInputStream;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

import org.apache.poi.hssf.record.BOFRecord;
import org.apache.poi.hssf.record.BoolErrRecord;
import org.apache.poi.hssf.record.BoundSheetRecord;
import org.apache.poi.hssf.record.DateWindow1904Record;
import org.apache.poi.hssf.record.EOFRecord;
import org.apache.poi.hssf.record.ExtendedFormatRecord;
import org.apache.poi.hssf.record.FilePassRecord;
import org.apache.poi.hssf.record.FormatRecord;
import org.apache.poi.hssf.record.FormulaRecord;
import org.apache.poi.hssf.record.LabelRecord;
import org.apache.poi.hssf.record.LabelSSTRecord;
import org.apache.poi.hssf.record.MulRKRecord;
import org.apache.poi.hssf.record.NumberRecord;
import org.apache.poi.hssf.record.RKRecord;
import org.apache.poi.hssf.record.Record;
import org.apache.poi.hssf.record.RecordFactoryInputStream;
import org.apache.poi.hssf.record.SSTRecord;
import org.apache.poi.hssf.record.StringRecord;
import org.apache.poi.hssf.usermodel.HSSFCell;
import org.apache.poi.hssf.usermodel.HSSFRow;
import org.apache.poi.hssf.usermodel.HSSFSheet;
import org.apache.poi.hssf.usermodel.HSSFWorkbook;
import org.apache.poi.poifs.filesystem.DirectoryNode;
import org.apache.poi.ss.usermodel.BuiltinFormats;
import org.apache.poi.ss.usermodel.CellStyle;
import org.apache.poi.ss.usermodel.CellType;
import org.apache.poi.ss.usermodel.DataFormatter;
import org.apache.poi.ss.usermodel.FormulaError;

/**
 * Excel workbooks: the first 8 sheets, each as one table of at most 200 rows by 30 columns (A to AD).
 * Cells show their stored value formatted with their number format; a formula cell shows the result
 * stored with it and is never calculated.
 *
 * The workbook is read record by record: the global part (sheet list, shared strings, formats), then
 * each shown sheet from its own start, only until its cells pass row 200. Cells are stored in blocks
 * of ascending rows, so nothing after that point can be shown. A large workbook thus costs little more
 * than its shared strings. A workbook encrypted with the default password (which Excel uses for
 * write-protected files) must be decrypted from its start and goes through the full workbook model.
 */
final class SheetPages {
    static final int MAX_SHEETS = 8;

    private SheetPages() {
    }

    static void build(DirectoryNode root, PageStream out) throws Exception {
        byte[] stream = Streams.read(root, "Workbook");
        Globals globals = Globals.read(stream);
        if (globals.encrypted) {
            buildFromWorkbookModel(root, out);
            return;
        }
        DataFormatter formatter = new DataFormatter(Locale.US);
        int sheets = Math.min(MAX_SHEETS, globals.sheets.size());
        for (int s = 0; s < sheets; s++) {
            BoundSheetRecord sheet = globals.sheets.get(s);
            SheetGrid grid = readSheet(stream, sheet.getPositionOfBof(), globals, formatter);
            if (!out.add(grid.page(sheet.getSheetname()))) {
                return;
            }
        }
        if (out.pageCount() == 0) {
            throw new UnsupportedDocument("no sheets");
        }
    }

    /** What the sheets need of the workbook's global part. */
    static final class Globals {
        final List<BoundSheetRecord> sheets = new ArrayList<>();
        final List<Short> formatOfXf = new ArrayList<>();
        final Map<Integer, String> formats = new HashMap<>();
        SSTRecord strings;
        boolean date1904;
        boolean encrypted;

        static Globals read(byte[] stream) {
            Globals globals = new Globals();
            RecordFactoryInputStream records = new RecordFactoryInputStream(new ByteArrayInputStream(stream), false);
            Record record;
            while ((record = records.nextRecord()) != null && !(record instanceof EOFRecord)) {
                if (record instanceof FilePassRecord) {
                    globals.encrypted = true;
                } else if (record instanceof BoundSheetRecord) {
                    globals.sheets.add((BoundSheetRecord) record);
                } else if (record instanceof SSTRecord) {
                    globals.strings = (SSTRecord) record;
                } else if (record instanceof FormatRecord) {
                    FormatRecord format = (FormatRecord) record;
                    globals.formats.put(format.getIndexCode(), format.getFormatString());
                } else if (record instanceof ExtendedFormatRecord) {
                    globals.formatOfXf.add(((ExtendedFormatRecord) record).getFormatIndex());
                } else if (record instanceof DateWindow1904Record) {
                    globals.date1904 = ((DateWindow1904Record) record).getWindowing() == 1;
                }
            }
            return globals;
        }

        String number(double value, int xf, DataFormatter formatter) {
            int index = xf >= 0 && xf < formatOfXf.size() ? formatOfXf.get(xf) & 0xffff : 0;
            String format = formats.get(index);
            if (format == null) {
                format = BuiltinFormats.getBuiltinFormat(index);
            }
            if (format == null) {
                format = "General";
            }
            return formatter.formatRawCellContents(value, index, format, date1904);
        }

        String sharedString(int index) {
            return strings != null && index >= 0 && index < strings.getNumUniqueStrings()
                    ? strings.getString(index).getString() : "";
        }
    }

    @SuppressWarnings("deprecation")  // the cached result type is given as a CellType code
    static SheetGrid readSheet(byte[] stream, int offset, Globals globals, DataFormatter formatter) {
        SheetGrid grid = new SheetGrid();
        if (offset < 0 || offset >= stream.length) {
            return grid;
        }
        RecordFactoryInputStream records = new RecordFactoryInputStream(
                new ByteArrayInputStream(stream, offset, stream.length - offset), false);
        Record record = records.nextRecord();
        if (!(record instanceof BOFRecord)) {
            return grid;
        }
        // A formula whose result is text keeps it in the string record that follows it.
        int pendingRow = -1;
        int pendingColumn = -1;
        while ((record = records.nextRecord()) != null && !(record instanceof EOFRecord)) {
            if (record instanceof StringRecord) {
                grid.put(pendingRow, pendingColumn, ((StringRecord) record).getString());
                continue;
            }
            pendingRow = -1;
            if (record instanceof NumberRecord) {
                NumberRecord cell = (NumberRecord) record;
                if (pastShownRows(cell.getRow())) {
                    break;
                }
                grid.put(cell.getRow(), cell.getColumn(), globals.number(cell.getValue(), cell.getXFIndex(), formatter));
            } else if (record instanceof RKRecord) {
                RKRecord cell = (RKRecord) record;
                if (pastShownRows(cell.getRow())) {
                    break;
                }
                grid.put(cell.getRow(), cell.getColumn(),
                        globals.number(cell.getRKNumber(), cell.getXFIndex(), formatter));
            } else if (record instanceof MulRKRecord) {
                MulRKRecord cells = (MulRKRecord) record;
                if (pastShownRows(cells.getRow())) {
                    break;
                }
                for (int i = 0; i < cells.getNumColumns(); i++) {
                    grid.put(cells.getRow(), cells.getFirstColumn() + i,
                            globals.number(cells.getRKNumberAt(i), cells.getXFAt(i), formatter));
                }
            } else if (record instanceof LabelSSTRecord) {
                LabelSSTRecord cell = (LabelSSTRecord) record;
                if (pastShownRows(cell.getRow())) {
                    break;
                }
                grid.put(cell.getRow(), cell.getColumn(), globals.sharedString(cell.getSSTIndex()));
            } else if (record instanceof LabelRecord) {
                LabelRecord cell = (LabelRecord) record;
                if (pastShownRows(cell.getRow())) {
                    break;
                }
                grid.put(cell.getRow(), cell.getColumn(), cell.getValue());
            } else if (record instanceof BoolErrRecord) {
                BoolErrRecord cell = (BoolErrRecord) record;
                if (pastShownRows(cell.getRow())) {
                    break;
                }
                grid.put(cell.getRow(), cell.getColumn(),
                        cell.isBoolean() ? (cell.getBooleanValue() ? "TRUE" : "FALSE") : errorText(cell.getErrorValue()));
            } else if (record instanceof FormulaRecord) {
                FormulaRecord cell = (FormulaRecord) record;
                if (pastShownRows(cell.getRow())) {
                    break;
                }
                int type = cell.getCachedResultType();
                if (cell.hasCachedResultString()) {
                    pendingRow = cell.getRow();
                    pendingColumn = cell.getColumn();
                } else if (type == CellType.BOOLEAN.getCode()) {
                    grid.put(cell.getRow(), cell.getColumn(), cell.getCachedBooleanValue() ? "TRUE" : "FALSE");
                } else if (type == CellType.ERROR.getCode()) {
                    grid.put(cell.getRow(), cell.getColumn(), errorText(cell.getCachedErrorValue()));
                } else if (type == CellType.NUMERIC.getCode()) {
                    grid.put(cell.getRow(), cell.getColumn(), globals.number(cell.getValue(), cell.getXFIndex(), formatter));
                }
            }
        }
        return grid;
    }

    private static boolean pastShownRows(int row) {
        return row >= SheetGrid.MAX_ROWS;
    }

    static String errorText(int code) {
        try {
            return FormulaError.forInt(code).getString();
        } catch (IllegalArgumentException unknownCode) {
            return "#N/A";
        }
    }

    /** The full workbook model, for workbooks that must be decrypted from their start. */
    static void buildFromWorkbookModel(DirectoryNode root, PageStream out) throws Exception {
        HSSFWorkbook workbook = new HSSFWorkbook(root, false);
        DataFormatter formatter = new DataFormatter(Locale.US);
        int sheets = Math.min(MAX_SHEETS, workbook.getNumberOfSheets());
        for (int s = 0; s < sheets; s++) {
            HSSFSheet sheet = workbook.getSheetAt(s);
            SheetGrid grid = new SheetGrid();
            int lastRow = Math.min(sheet.getLastRowNum(), SheetGrid.MAX_ROWS - 1);
            for (int r = Math.max(0, sheet.getFirstRowNum()); r <= lastRow; r++) {
                HSSFRow row = sheet.getRow(r);
                if (row == null) {
                    continue;
                }
                int lastCell = Math.min(row.getLastCellNum(), SheetGrid.MAX_COLUMNS);
                for (int c = Math.max(0, row.getFirstCellNum()); c < lastCell; c++) {
                    HSSFCell cell = row.getCell(c);
                    if (cell != null) {
                        grid.put(r, c, cellText(cell, formatter));
                    }
                }
            }
            if (!out.add(grid.page(workbook.getSheetName(s)))) {
                return;
            }
        }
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
                return errorText(cell.getErrorCellValue());
            default:
                return "";
        }
    }
}
