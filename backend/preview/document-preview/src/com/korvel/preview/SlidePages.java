package com.korvel.preview;

import java.util.List;

import org.apache.poi.hslf.usermodel.HSLFSlide;
import org.apache.poi.hslf.usermodel.HSLFSlideShow;
import org.apache.poi.hslf.usermodel.HSLFTextParagraph;
import org.apache.poi.hslf.usermodel.HSLFTextRun;
import org.apache.poi.poifs.filesystem.DirectoryNode;

/**
 * PowerPoint presentations: the first 100 slides, each as a card holding every text paragraph of the
 * slide (text boxes, placeholders, table cells) in drawing order. The card is labelled with the slide's
 * position ("3 / 12"), which reads the same in every interface language.
 */
final class SlidePages {
    static final int MAX_SLIDES = 100;
    static final int MAX_PARAGRAPH_CHARS = 6_000;
    private static final String STYLE = "body{background:#eef2f0;margin:26px;}.slide{background:#fff;"
            + "min-height:360px;padding:38px 46px;box-shadow:0 2px 10px #ccd5d0;}.number{color:#008b91;"
            + "font-size:12px;margin-bottom:24px;}.slide p{font-size:20px;line-height:1.5;margin:0 0 18px;}"
            + ".slide .empty{color:#78877f;font-size:14px;}";

    private SlidePages() {
    }

    static void build(DirectoryNode root, PageStream out) throws Exception {
        HSLFSlideShow show = new HSLFSlideShow(root);
        List<HSLFSlide> slides = show.getSlides();
        int shown = Math.min(MAX_SLIDES, slides.size());
        for (int i = 0; i < shown; i++) {
            if (!out.add(slidePage(slides.get(i), i + 1, slides.size()))) {
                return;
            }
        }
    }

    static String slidePage(HSLFSlide slide, int number, int total) {
        StringBuilder body = new StringBuilder("<div class='slide'><div class='number'>")
                .append(number).append(" / ").append(total).append("</div>");
        int bodyBytes = Html.utf8Length(body);
        boolean stop = false;
        for (List<HSLFTextParagraph> box : slide.getTextParagraphs()) {
            for (HSLFTextParagraph paragraph : box) {
                StringBuilder raw = new StringBuilder();
                for (HSLFTextRun run : paragraph.getTextRuns()) {
                    raw.append(run.getRawText());
                }
                String text = Html.clean(raw.toString().replace('\r', '\n')).trim();
                if (text.isEmpty()) {
                    continue;
                }
                String piece = "<p>" + Html.escape(Html.cut(text, MAX_PARAGRAPH_CHARS)) + "</p>";
                int pieceBytes = Html.utf8Length(piece);
                if (body.length() > Html.MARKUP_BUDGET_CHARS || bodyBytes + pieceBytes > Html.BODY_BUDGET_BYTES) {
                    stop = true;
                    break;
                }
                body.append(piece);
                bodyBytes += pieceBytes;
            }
            if (stop) {
                break;
            }
        }
        body.append("</div>");
        return Html.page(STYLE, body);
    }
}
