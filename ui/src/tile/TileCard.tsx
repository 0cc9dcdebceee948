import { useMemo, type CSSProperties, type MouseEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { LazyMarkdownPreview } from '../markdown/LazyMarkdownPreview';
import { PadIcon, UnpinIcon } from './icons';
import { plainTileText, stripLeadingTitle } from './tileText';
import { tilePalette } from './tilePalette';
import { useTileMove } from './useTileMove';
import './tile.css';

export interface TileCardProps {
  /** The page's title; a blank one shows no title row. */
  title: string;
  /** The page's current text, saved or not. */
  content: string;
  /** The resolved tile colour (resolveTileColor). */
  color: string;
  fontSize: number;
  renderMarkdown: boolean;
  doubleClickToEdit: boolean;
  imageBaseDir?: string;
  /** The loaded note id, else the one the window was opened for, else empty. */
  noteId: string;
  onSwitchToPad: () => void;
  onClose: () => void;
  /** Laid over the card, e.g. the page's resize handles. */
  children?: ReactNode;
}

/** Presses here never move the window: the buttons stop their own presses. */
const stopPress = (event: MouseEvent) => event.stopPropagation();

function CornerMarks({ color }: { color: string }) {
  // One L per corner, drawn for the top left and turned for the others.
  const corners: [CSSProperties, number][] = [
    [{ top: 6, left: 6 }, 0],
    [{ top: 6, right: 6 }, 90],
    [{ bottom: 6, right: 6 }, 180],
    [{ bottom: 6, left: 6 }, 270],
  ];
  return (
    <>
      {corners.map(([place, turn]) => (
        <svg
          key={turn}
          className="tile-corner-mark"
          width={8}
          height={8}
          viewBox="0 0 8 8"
          style={{ ...place, transform: `rotate(${turn}deg)` }}
          aria-hidden="true"
          data-testid="tile-corner-mark"
        >
          <path d="M0.4 7.6V0.4H7.6" fill="none" stroke={color} strokeWidth={0.8} strokeLinecap="round" strokeLinejoin="round" />
        </svg>
      ))}
    </>
  );
}

export function TileCard({
  title,
  content,
  color,
  fontSize,
  renderMarkdown,
  doubleClickToEdit,
  imageBaseDir,
  noteId,
  onSwitchToPad,
  onClose,
  children,
}: TileCardProps) {
  const { t } = useTranslation();
  const palette = useMemo(() => tilePalette(color), [color]);
  const shownTitle = title.trim();
  const body = useMemo(() => stripLeadingTitle(content, shownTitle), [content, shownTitle]);
  const plain = useMemo(() => (renderMarkdown ? '' : plainTileText(body)), [renderMarkdown, body]);
  const move = useTileMove({ doubleClickToEdit, onEdit: onSwitchToPad });

  const cardStyle = {
    background: palette.background,
    borderColor: palette.border,
    color: palette.ink,
    // The preview draws with the theme's ink and paper tokens; on a tile they are the card's own,
    // so every text of it keeps the contrast the ink was chosen for.
    '--color-ink': palette.ink,
    '--color-ink-soft': palette.ink,
    '--color-ink-faint': palette.ink,
    '--color-ink-ghost': palette.ink,
    '--color-paper-warm': palette.background,
    // Links, code and emphasis draw in bamboo elsewhere; on a tile of any colour only the ink
    // keeps their contrast (links stay underlined).
    '--color-bamboo-ink': palette.ink,
    '--color-bamboo-mist': palette.tint,
    '--color-cloud': palette.tint,
  } as CSSProperties;

  const switchLabel = t('contextMenu.tile.switchToPad', { defaultValue: '转为小窗' });
  const closeLabel = t('contextMenu.tile.close', { defaultValue: '关闭钉签' });

  return (
    <div
      className="tile-card"
      style={cardStyle}
      data-surface-mode="tile"
      data-context-menu="tile"
      data-note-id={noteId}
      data-testid="tile-card"
      onMouseDown={move.onMouseDown}
      onDoubleClick={move.onDoubleClick}
    >
      {/* A long note scrolls here; keyboard users reach it to scroll it. */}
      <div
        className="tile-content"
        style={{ paddingTop: shownTitle ? 16 : 44 }}
        data-testid="tile-content"
        role="region"
        tabIndex={0}
        aria-label={shownTitle || t('tile.content', { defaultValue: '钉签内容' })}
      >
        {shownTitle ? (
          <div className="tile-title font-display" style={{ fontSize: fontSize + 1, color: palette.ink }} data-testid="tile-title">
            {shownTitle}
          </div>
        ) : null}
        {content.length > 0 ? (
          renderMarkdown ? (
            <div className="tile-markdown" data-testid="tile-body">
              <LazyMarkdownPreview content={body} fontSize={fontSize} renderHtml={false} imageBaseDir={imageBaseDir} />
            </div>
          ) : (
            <div className="tile-plain" style={{ fontSize, color: palette.ink }} data-testid="tile-body">
              {plain}
            </div>
          )
        ) : (
          <div className="tile-empty" style={{ color: palette.emptyText }} data-testid="tile-empty">
            {t('tile.empty', { defaultValue: '空' })}
          </div>
        )}
      </div>
      <CornerMarks color={palette.cornerMark} />
      <button
        type="button"
        className="tile-button"
        style={{ top: 10, right: 44 }}
        title={switchLabel}
        aria-label={switchLabel}
        data-testid="tile-switch-to-pad"
        onMouseDown={stopPress}
        onDoubleClick={stopPress}
        onClick={onSwitchToPad}
      >
        <PadIcon />
      </button>
      <button
        type="button"
        className="tile-button"
        style={{ top: 10, right: 10 }}
        title={closeLabel}
        aria-label={closeLabel}
        data-testid="tile-close"
        onMouseDown={stopPress}
        onDoubleClick={stopPress}
        onClick={onClose}
      >
        <UnpinIcon size={12} />
      </button>
      {children}
    </div>
  );
}

export default TileCard;
