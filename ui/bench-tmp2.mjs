import { unified } from 'unified';
import remarkParse from 'remark-parse';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import remarkRehype from 'remark-rehype';
import rehypeSlug from 'rehype-slug';
const proc = unified().use(remarkParse).use(remarkGfm).use(remarkMath).use(remarkRehype, {allowDangerousHtml: true});
const para = (i) => `## Section ${i}\n\nSome **bold** text and a [link](https://example.com/${i}) with \`code\` and more words to fill the line, lorem ipsum dolor sit amet.\n\n- item one\n- item two with *em*\n\n\`\`\`js\nconst a = ${i};\n\`\`\`\n\n`;
let big = ''; for (let i = 0; big.length < Number(process.argv[2]); i++) big += para(i);
const segs = big.split(/\n\n(?=\S)/);
let t = performance.now();
let n=0;
for (const s of segs) { const tree = proc.runSync(proc.parse(s)); n += tree.children.length; }
console.log(big.length, segs.length, 'segments', Math.round(performance.now() - t), 'ms');
t = performance.now();
proc.runSync(proc.parse(big));
console.log('whole', Math.round(performance.now() - t), 'ms');
